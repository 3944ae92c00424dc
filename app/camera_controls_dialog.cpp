/*
 * Builds one row of widgets per camera control and keeps the rows in step with the device while a
 * modal popup runs. The rows live in a Session on the stack of ShowCameraControlsDialog; callbacks
 * reach it through `shown` and find their row by an index stored on the widget. A user's change
 * goes through Send to the camera, after which Reread fetches every control again, so the widgets
 * show what the camera reports and not what was asked for. `shown` must be set before the first
 * Reread and cleared once the popup has ended.
 */
#include "app/camera_controls_dialog.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/camera_controls.h"
#include "gui/gui_toolkit.h"

namespace {

constexpr const char* kRowAttribute = "V4L2_CONTROL_ROW";

struct ControlRow {
  V4l2Control control;
  GuiElement* widget = nullptr;
  GuiElement* valueLabel = nullptr;  // integers: the value in figures
  int32_t value = 0;                 // the camera's, as last read or sent
  std::string handle;
};

struct Session {
  CameraControls* controls = nullptr;
  std::vector<ControlRow> rows;
};

// The dialog shown now: it is modal, and its callbacks run on the GUI thread.
Session* shown = nullptr;

// The index is kept as decimal text, "2" for the third row. Null is returned for an element
// without the attribute, for an index past the rows and when no dialog is shown; the callbacks
// then do nothing.
ControlRow* RowOf(GuiElement* element) {
  const char* index = IupGetAttribute(element, kRowAttribute);
  if (!shown || !index) return nullptr;
  const size_t row = std::strtoul(index, nullptr, 10);
  return row < shown->rows.size() ? &shown->rows[row] : nullptr;
}

// Puts `row.value` on its widget.
void ShowValue(ControlRow& row, bool moveSlider) {
  const V4l2Control& control = row.control;
  switch (control.type) {
    case V4L2_CTRL_TYPE_INTEGER:
      // With moveSlider false only the slider is left alone; the figures beside it still follow
      // the camera.
      if (moveSlider) IupSetfAttribute(row.widget, "VALUE", "%d", row.value);
      IupSetfAttribute(row.valueLabel, "TITLE", "%d", row.value);
      break;
    case V4L2_CTRL_TYPE_BOOLEAN:
      IupSetAttribute(row.widget, "VALUE", row.value ? "ON" : "OFF");
      break;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU: {
      // List positions count from 1: with menu entries for the values 1 and 3, a value of 3 gives
      // position 2, and a value of 2 leaves 0.
      int position = 0;  // none: a value the menu does not name
      for (size_t entry = 0; entry < control.menu.size(); ++entry) {
        if (control.menu[entry].first == row.value) position = static_cast<int>(entry) + 1;
      }
      IupSetfAttribute(row.widget, "VALUE", "%d", position);
      break;
    }
    default:
      break;
  }
}

// Changing one control can change others' values and whether they may be
// changed (auto exposure and the manual exposure time): read them all again.
// The slider the user is dragging keeps its position.
void Reread(const ControlRow* dragged) {
  for (ControlRow& row : shown->rows) {
    shown->controls->RefreshFlags(&row.control);
    row.value = shown->controls->Get(row.control);
    ShowValue(row, &row != dragged);
    // Uses the flags refreshed above, so a row can turn active or inactive while the dialog is
    // open.
    IupSetAttribute(row.widget, "ACTIVE", V4l2ControlWritable(row.control) ? "YES" : "NO");
  }
}

// The row's value is not set from `value` here: Reread stores what the camera reports, which may
// differ from what was sent.
void Send(ControlRow& row, int32_t value, bool dragging) {
  if (shown->controls->Set(row.control.id, value) != 0) {
    const int error = errno;  // before Path() allocates
    std::fprintf(stderr, "%s: %s: %s\n", shown->controls->Path().c_str(), row.control.name.c_str(),
                 std::strerror(error));
    dragging = false;  // the slider goes back to the camera's value
  }
  Reread(dragging ? &row : nullptr);
}

int SliderMoved(GuiElement* element, double value) {
  ControlRow* row = RowOf(element);
  if (!row) return kGuiContinue;
  const int32_t snapped = SnapToV4l2Control(row->control, value);
  // A drag calls this for many positions, and only a changed value is sent. If 130.2 and 130.4
  // both snap to 130, the first is sent and, once the camera reports 130, the second is dropped.
  if (snapped != row->value) Send(*row, snapped, true);
  return kGuiContinue;
}

int ToggleClicked(GuiElement* element) {
  if (ControlRow* row = RowOf(element)) Send(*row, IupGetInt(element, "VALUE") ? 1 : 0, false);
  return kGuiContinue;
}

int MenuChosen(GuiElement* element) {
  ControlRow* row = RowOf(element);
  const int position = IupGetInt(element, "VALUE");
  // Position 0 means no entry is selected and would index the menu at -1. What is sent is the
  // entry's own value, not its position: with entries for 1 and 3, position 2 sends 3.
  if (row && position >= 1 && position <= static_cast<int>(row->control.menu.size())) {
    Send(*row, row->control.menu[position - 1].first, false);
  }
  return kGuiContinue;
}

int ButtonPressed(GuiElement* element) {
  // For a V4L2 button control the write itself triggers the action; the value written is ignored.
  if (ControlRow* row = RowOf(element)) Send(*row, 1, false);
  return kGuiContinue;
}

int CloseControls(GuiElement*) {
  return kGuiClose;
}

GuiElement* NameLabel(const char* text) {
  GuiElement* label = IupLabel(text);
  IupSetAttribute(label, "RASTERSIZE", "180x0");
  return label;
}

// The widget for one control, with its label; nullptr for kinds not shown.
GuiElement* MakeRow(ControlRow& row, size_t index) {
  const V4l2Control& control = row.control;
  GuiElement* line = nullptr;
  switch (control.type) {
    case V4L2_CTRL_TYPE_INTEGER:
      row.widget = IupVal("HORIZONTAL");
      IupSetfAttribute(row.widget, "MIN", "%d", control.minimum);
      IupSetfAttribute(row.widget, "MAX", "%d", control.maximum);
      IupSetAttribute(row.widget, "MOUSEMOVE_CB", "vistaro_v4l2_slider");
      IupSetAttribute(row.widget, "RASTERSIZE", "220x0");
      IupSetAttribute(row.widget, "EXPAND", "HORIZONTAL");
      row.valueLabel = IupLabel("");
      IupSetAttribute(row.valueLabel, "RASTERSIZE", "60x0");
      line = IupHbox({NameLabel(control.name.c_str()), row.widget, row.valueLabel});
      break;
    case V4L2_CTRL_TYPE_BOOLEAN:
      row.widget = IupToggle(control.name.c_str(), "vistaro_v4l2_toggle");
      // The toggle carries the control's name itself, so an empty label of the usual width keeps
      // it in line with the other rows' widgets.
      line = IupHbox({NameLabel(""), row.widget, IupFill()});
      break;
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU:
      row.widget = IupList("vistaro_v4l2_menu");
      for (size_t entry = 0; entry < control.menu.size(); ++entry) {
        IupSetAttribute(row.widget, std::to_string(entry + 1).c_str(),
                        control.menu[entry].second.c_str());
      }
      IupSetAttribute(row.widget, "EXPAND", "HORIZONTAL");
      line = IupHbox({NameLabel(control.name.c_str()), row.widget});
      break;
    case V4L2_CTRL_TYPE_BUTTON:
      row.widget = IupButton(control.name.c_str(), "vistaro_v4l2_button");
      line = IupHbox({NameLabel(""), row.widget, IupFill()});
      break;
    default:
      return nullptr;
  }
  IupSetAttribute(line, "GAP", "8");
  IupSetfAttribute(row.widget, kRowAttribute, "%zu", index);
  row.handle = "v4l2_control_" + std::to_string(control.id);
  IupSetHandle(row.handle.c_str(), row.widget);
  return line;
}

}  // namespace

void ShowCameraControlsDialog(CameraControls& controls, const std::string& cameraName) {
  if (shown) return;  // already open
  Session session;
  session.controls = &controls;
  for (V4l2Control& control : controls.List()) {
    // The rows are all added before any widget exists. RowOf hands out pointers into this vector,
    // and adding a row while the dialog is open could leave them dangling.
    session.rows.emplace_back();
    session.rows.back().control = std::move(control);
  }
  if (session.rows.empty()) {
    IupMessage("Video Controls", (cameraName + " has no controls to set.").c_str());
    return;
  }
  shown = &session;

  IupSetFunction("vistaro_v4l2_slider", SliderMoved);
  IupSetFunction("vistaro_v4l2_toggle", ToggleClicked);
  IupSetFunction("vistaro_v4l2_menu", MenuChosen);
  IupSetFunction("vistaro_v4l2_button", ButtonPressed);
  IupSetFunction("vistaro_v4l2_controls_close", CloseControls);

  std::vector<GuiElement*> lines;
  for (size_t index = 0; index < session.rows.size(); ++index) {
    if (GuiElement* line = MakeRow(session.rows[index], index)) lines.push_back(line);
  }
  GuiElement* closeButton = IupButton("Close", "vistaro_v4l2_controls_close");
  lines.push_back(IupHbox({IupFill(), closeButton}));
  // IupVboxv finds the end of its array by a null pointer.
  lines.push_back(nullptr);
  GuiElement* box = IupVboxv(lines.data());
  IupSetAttribute(box, "MARGIN", "10x10");
  IupSetAttribute(box, "GAP", "6");
  GuiElement* dialog = IupDialog(box);
  IupSetAttribute(dialog, "TITLE", ("Video Controls - " + cameraName).c_str());
  IupSetAttribute(dialog, "CLOSE_CB", "vistaro_v4l2_controls_close");
  IupSetHandle("v4l2_controls_dialog", dialog);
  Reread(nullptr);

  // Returns only when the dialog is closed, so `session` outlives the callbacks that reach it
  // through `shown`.
  IupPopup(dialog, kGuiCenterParent, kGuiCenterParent);

  // The names are dropped while the widgets still exist, so that none of them is left referring to
  // a destroyed widget.
  for (const ControlRow& row : session.rows)
    IupSetHandle(row.handle.c_str(), nullptr);
  IupDestroy(dialog);
  shown = nullptr;
}
