/*
 * Builds the main window and ties its controls to the shared state that the frame loop reads.
 * CreateMainWindow makes the toolbars, canvases and menu first and then the dialog around them,
 * keeping the widgets needed later in the two channels and in globals such as statusLabel.
 * Controls refer to their actions by name, and IupSetFunction binds those names to functions.
 * SetupGraphicsState needs the upper-left canvas, so it comes after CreateMainWindow. ExitCallback
 * takes the program down again: devices, recordings, frame buffers, then the counter's timer and
 * the tracker.
 */
#include "app/main_window.h"

#include <GL/gl.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "app/bounded_exit.h"
#include "app/counter_window.h"
#include "app/frame_loop.h"
#include "app/shell_state.h"
#include "app/toolbar_icons.h"
#include "app/video_channel.h"
#include "app/video_recording.h"
#include "base/data_files.h"
#include "capture/capture.h"
#include "gui/gui_toolkit.h"
#include "tracker/frame_pipeline.h"
#include "tracker/lock_status.h"

namespace {

using Attribute = std::pair<const char*, const char*>;

// Sets the attributes on `element` in order; returns `element`.
GuiElement* SetAll(GuiElement* element, std::initializer_list<Attribute> attributes) {
  for (const Attribute& attribute : attributes)
    IupSetAttribute(element, attribute.first, attribute.second);
  return element;
}

// Used for raw and processed recordings alike; only the action differs. The toggle starts
// inactive.
GuiElement* CreateSaveToggle(const char* action) {
  return SetAll(IupToggle("", action), {{"TIP", "Save video to file."},
                                        {"IMAGE", "icon_lib_save"},
                                        {"IMINACTIVE", "icon_lib_save_inactive"},
                                        {"ACTIVE", "NO"}});
}

// The side becomes part of the action names: "Left" gives "itfConnectLeft_cb",
// "itfConfigureLeft_cb" and "itfSaveFileLeft_cb", so its spelling must match the names bound
// elsewhere. The configure button and the save toggle start inactive and are kept in the channel
// so that they can be reached later; the connect button is usable from the start.
GuiElement* CreateChannelToolbar(const char* side, VideoChannel& channel) {
  const std::string connect = std::string("itfConnect") + side + "_cb";
  const std::string configure = std::string("itfConfigure") + side + "_cb";
  const std::string save = std::string("itfSaveFile") + side + "_cb";
  GuiElement* connectButton =
      SetAll(IupButton("", connect.c_str()),
             {{"TIP", "Connects to a capture device."}, {"IMAGE", "icon_lib_connect"}});
  channel.configureButton =
      SetAll(IupButton("", configure.c_str()), {{"TIP", "Configure the capture device."},
                                                {"IMAGE", "icon_lib_configure"},
                                                {"IMINACTIVE", "icon_lib_configure_inactive"},
                                                {"ACTIVE", "NO"}});
  channel.saveRawToggle = CreateSaveToggle(save.c_str());
  return SetAll(IupHbox({connectButton, channel.configureButton, channel.saveRawToggle}),
                {{"ALIGNMENT", "ACENTER"}, {"MARGIN", "2x2"}});
}

GuiElement* CreateCaptureToolbar() {
  typeOfCaptureToggle =
      SetAll(IupToggle("", "itfTypeOfCapture_cb"),
             {{"TIP", "Toggles one/multiple captures."}, {"IMAGE", "icon_lib_capture_n_frames"}});
  // Starts switched on but inactive. Its action name is also used by the "Start/Stop" menu item,
  // so both controls run the same function.
  captureToggle =
      SetAll(IupToggle("", "itfCapture_cb"), {{"TIP", "Stop/Play capture devices."},
                                              {"IMAGE", "icon_lib_capture"},
                                              {"IMINACTIVE", "icon_lib_capture_inactive"},
                                              {"ACTIVE", "NO"},
                                              {"VALUE", "ON"}});
  // Inactive until LoadDigitImages has stored all ten pictures, so the counter cannot be opened
  // from here without them. The image name is a lookup key and has to keep its spelling.
  showCounterButton = SetAll(
      IupButton("", "itfShowCounter_cb"),
      {{"TIP", "Shows the counter dialog."}, {"IMAGE", "icon_lib_shwoCounter"}, {"ACTIVE", "NO"}});
  IupSetFunction("itfShowCounter_cb", ShowCounterCallback);
  return IupHbox({typeOfCaptureToggle, captureToggle, showCounterButton});
}

GuiElement* CreateProcessToolbar() {
  leftChannel.saveProcessedToggle = CreateSaveToggle("itfSaveFileLeftProcessed_cb");
  rightChannel.saveProcessedToggle = CreateSaveToggle("itfSaveFileRightProcessed_cb");
  const char* const actions[3] = {"itfButton1_cb", "itfButton2_cb", "itfButton3_cb"};
  const char* const images[3] = {"icon_lib_user1", "icon_lib_user2", "icon_lib_user3"};
  // The position in the arrays is also the index into controlFlags: "itfButton1_cb" runs
  // UserToggle1, which switches flag 0. Reordering one without the other would light the wrong
  // toggle.
  for (int i = 0; i < 3; ++i) {
    userToggles[i] = SetAll(IupToggle("", actions[i]), {{"IMAGE", images[i]}});
  }
  GuiElement* valuator1 =
      SetAll(IupVal("HORIZONTAL"),
             {{"MOUSEMOVE_CB", "itfVal1_cb"}, {"MIN", "0"}, {"MAX", "50"}, {"VALUE", "25"}});
  // Matches the slider's starting VALUE of 25, because Valuator1Moved stores a number only when
  // the user moves the slider. Change both together, or the first frames are processed with a
  // value the slider does not show.
  value1 = 25.0f;
  GuiElement* valuator2 = SetAll(IupVal("HORIZONTAL"), {{"MOUSEMOVE_CB", "itfVal2_cb"}});
  return SetAll(
      IupHbox({leftChannel.saveProcessedToggle, IupFill(), userToggles[0], userToggles[1],
               userToggles[2], valuator1, valuator2, IupFill(), rightChannel.saveProcessedToggle}),
      {{"ALIGNMENT", "ACENTER"}, {"MARGIN", "2x2"}});
}

// All four canvases share one resize action and differ only in what they repaint. They start at
// 320x240 and grow with the window in both directions.
GuiElement* CreateCanvas(const char* repaintAction) {
  return SetAll(IupGLCanvas(repaintAction), {{"BORDER", "NO"},
                                             {"EXPAND", "YES"},
                                             {"RASTERSIZE", "320x240"},
                                             {"BUFFER", "DOUBLE"},
                                             {"RESIZE_CB", "itfResize_cb"}});
}

// "Robust tracking" in the "Process" menu: the robust lock instead of the
// exact one while tracking is on. Each switch starts the lock afresh.
int SwitchRobustTracking(GuiElement* item) {
  // The next mode follows from the tracker's current mode, not from the menu's check mark, and the
  // mark is then set to match: from exact, the switch gives robust and "ON".
  const bool robust = CurrentTrackingMode() != TrackingMode::kRobust;
  SetTrackingMode(robust ? TrackingMode::kRobust : TrackingMode::kExact);
  IupSetAttribute(item, "VALUE", robust ? "ON" : "OFF");
  return kGuiContinue;
}

// Must run before the dialog is made, as the dialog finds the bar through the "app_menu" handle.
// The configure and start/stop items are kept in the left channel only and start inactive.
void CreateMenu() {
  GuiElement* file = IupMenu({IupItem("Exit", "itfExit_cb")});
  leftChannel.configureItem =
      SetAll(IupItem("Configure Device...", "itfConfigure_cb"), {{"ACTIVE", "NO"}});
  leftChannel.startStopItem = SetAll(IupItem("Start/Stop", "itfCapture_cb"), {{"ACTIVE", "NO"}});
  GuiElement* capture =
      IupMenu({IupItem("Connect Input Device...", "itfConnect_cb"), leftChannel.configureItem,
               IupSeparator(), leftChannel.startStopItem});
  GuiElement* robust =
      SetAll(IupItem("Robust tracking", "itfRobustTracking_cb"), {{"VALUE", "OFF"}});
  IupSetHandle("robust_tracking_item", robust);
  GuiElement* process = IupMenu({IupItem("F1", "user1_left_cb"), IupItem("F2", "user_val2_left_cb"),
                                 IupItem("Fr3", "user3_left_cb"), robust});
  GuiElement* help = IupMenu({IupItem("About...", "itfAbout_cb")});
  GuiElement* bar = IupMenu({IupSubmenu("File", file), IupSubmenu("Capture", capture),
                             IupSubmenu("Process", process), IupSubmenu("Help", help)});
  IupSetHandle("app_menu", bar);
  IupSetFunction("itfExit_cb", ExitCallback);
  IupSetFunction("itfAbout_cb", [](GuiElement*) { return kGuiContinue; });
  IupSetFunction("itfRobustTracking_cb", SwitchRobustTracking);
}

// Turns 0 into 1 and any other value into 0, then sets the toggle from the flag, so the two agree
// whichever control asked for the switch. FrameLoop passes the flags to the processing of both
// pictures and shows them in the status line.
int SwitchUserFlag(int index) {
  controlFlags[index] = controlFlags[index] == 0 ? 1 : 0;
  IupSetAttribute(userToggles[index], "VALUE", controlFlags[index] ? "ON" : "OFF");
  return kGuiContinue;
}

}  // namespace

int UserToggle1(GuiElement*) {
  return SwitchUserFlag(0);
}
int UserToggle2(GuiElement*) {
  return SwitchUserFlag(1);
}
int UserToggle3(GuiElement*) {
  return SwitchUserFlag(2);
}

// The next FrameLoop pass uses the new value for both the left and the right picture.
int Valuator1Moved(GuiElement*, double value) {
  value1 = static_cast<float>(value);
  return kGuiContinue;
}

int Valuator2Moved(GuiElement*, double value) {
  value2 = static_cast<float>(value);
  return kGuiContinue;
}

// Leaves the widgets in the shared state that FrameLoop, LoadDigitImages and SetupGraphicsState
// work on. The window is shown last, when the actions its first expose and resize events call are
// already bound.
void CreateMainWindow() {
  leftChannel.device = CaptureCreate();
  // A missing device is reported but does not stop the start: the window is still built, and Grab
  // skips a channel without a device.
  if (!leftChannel.device) IupMessage("Error!", "No Capture Device available!");

  GuiElement* leftGroup = CreateChannelToolbar("Left", leftChannel);
  GuiElement* rightGroup = CreateChannelToolbar("Right", rightChannel);
  GuiElement* captureGroup = CreateCaptureToolbar();
  GuiElement* processRow = CreateProcessToolbar();

  IupSetFunction("itfVal1_cb", Valuator1Moved);
  IupSetFunction("itfVal2_cb", Valuator2Moved);
  IupSetFunction("itfButton1_cb", UserToggle1);
  IupSetFunction("itfButton2_cb", UserToggle2);
  IupSetFunction("itfButton3_cb", UserToggle3);

  leftChannel.upperCanvas = CreateCanvas("itfRepaintUpperLeft_cb");
  rightChannel.upperCanvas = CreateCanvas("itfRepaintUpperRight_cb");
  leftChannel.lowerCanvas = CreateCanvas("itfRepaintLowerLeft_cb");
  // "LoweRight" is spelled the same way in RegisterCanvasOperations; correcting it in one place
  // only would leave this canvas without a repaint action.
  rightChannel.lowerCanvas = CreateCanvas("itfRepaintLoweRight_cb");
  RegisterCanvasOperations();
  RegisterRecordingOperations();

  statusLabel =
      SetAll(IupLabel("status"), {{"EXPAND", "HORIZONTAL"}, {"FONT", "COURIER_NORMAL_10"}});
  GuiElement* statusRow = IupHbox({IupFrame(IupHbox({statusLabel}))});
  IupSetAttributes(statusRow, "MARGIN=5x5");

  GuiElement* topRow = IupHbox({leftGroup, IupFill(), captureGroup, IupFill(), rightGroup});
  GuiElement* upperRow =
      SetAll(IupHbox({leftChannel.upperCanvas, rightChannel.upperCanvas}), {{"GAP", "5"}});
  GuiElement* lowerRow =
      SetAll(IupHbox({leftChannel.lowerCanvas, rightChannel.lowerCanvas}), {{"GAP", "5"}});
  GuiElement* pictures = IupVbox({upperRow, processRow, lowerRow});
  CreateMenu();

  // Closing the window and choosing "Exit" run the same action, so both go through the full
  // shutdown in ExitCallback.
  GuiElement* dialog = SetAll(
      IupDialog(IupVbox({topRow, pictures, statusRow})),
      {{"MENU", "app_menu"}, {"CLOSE_CB", "itfExit_cb"}, {"TITLE", "Vistaro"}, {"SHRINK", "NO"}});
  IupSetHandle("app_dialog", dialog);
  // Set before the counter dialog is created, so that dialogs made from here on can take the main
  // window as their parent.
  IupSetGlobal("PARENTDIALOG", "app_dialog");
  CreateCounterDialog();
  IupShowXY(dialog, kGuiCenter, kGuiCenter);
}

// A canvas keeps a separate context for each thread, so the state set here reaches only drawing
// done on the calling thread.
void SetupGraphicsState() {
  // The augmented view draws its 3D objects in the upper-left canvas, so the
  // depth and lighting state goes into that canvas's context.
  IupGLMakeCurrent(leftChannel.upperCanvas);
  // "modelo.mdl" in the working directory as ever; else the installed one.
  // Found nowhere, the tracker runs with an empty model, as with no file.
  const std::string model = FindDataFile(kDefaultModelName);
  TrackerInit(320, 240, model.empty() ? kDefaultModelName : model.c_str());
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 1);
  // Lighting is set up here but left off: the augmented overlay switches it
  // on only around the torus, its one object with normals. The picture's 2D
  // diagnostics and the cube's faces (no normals) show their own colours
  // unlit. The colour material lets glColor3f give the lit torus its red.
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  // Enabled after glColorMaterial has chosen the tracked properties; in the other order the
  // default choice would briefly copy the current colour into the material.
  glEnable(GL_COLOR_MATERIAL);
  // Normals are used at the length they are given, so objects drawn lit need unit normals and a
  // modelview without scaling.
  glDisable(GL_NORMALIZE);
  glShadeModel(GL_FLAT);
  glClearColor(0, 0, 0, 0);
  // The fourth number, 1, makes this a lamp at a point rather than a direction. GL transforms the
  // position by the modelview matrix current at the glLightfv call, so a matrix other than
  // identity at that moment would move the lamp.
  const GLfloat position[4] = {-10, -10, -10, 1};
  const GLfloat ambient[4] = {0, 0, 0, 1};
  const GLfloat diffuse[4] = {1, 1, 1, 1};
  const GLfloat specular[4] = {0.5f, 0.5f, 0.5f, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, position);
  glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
  glEnable(GL_LIGHT0);
  GuiGLRelease(leftChannel.upperCanvas);
}

// Stops each channel's device before finishing its recordings. The slow steps go through
// FinishWithin with a limit of their own, and kGuiClose at the end tells the toolkit to leave its
// main loop.
int ExitCallback(GuiElement*) {
  for (VideoChannel* channel : {&leftChannel, &rightChannel}) {
    const bool left = channel == &leftChannel;
    if (CaptureObject* device = channel->device) {
      // Cleared before the device is destroyed, so code that checks the channel meanwhile finds no
      // device instead of one being torn down. The lambda keeps its own copy of the pointer.
      channel->device = nullptr;
      FinishWithin(kCameraStopLimit, left ? "the left camera" : "the right camera",
                   [device] { CaptureDestroy(device); });
    }
    for (ClosingRecording& taken : TakeChannelRecordings(*channel)) {
      // The lambda shares ownership of the recording, the reason and the result, so they stay
      // valid for as long as it exists, even beyond this turn of the loop.
      auto recording = std::make_shared<ClosingRecording>(std::move(taken));
      auto reason = std::make_shared<std::string>();
      auto finished = std::make_shared<bool>(true);
      const std::string what = "finishing the recording \"" + recording->path + "\"";
      // The result is read only when FinishWithin returns true; otherwise && stops before touching
      // a value the job might still be writing.
      if (FinishWithin(kRecordingFinishLimit, what.c_str(),
                       [recording, reason, finished] {
                         *finished = FinishClosingRecording(*recording, reason.get());
                       }) &&
          !*finished) {
        // At exit there is no window left to tell: standard error says it.
        std::fprintf(stderr,
                     "vistaro: the recording \"%s\" could not be finished normally (%s); the "
                     "%lld frames written before are kept in it\n",
                     recording->path.c_str(), reason->c_str(), recording->frames);
      }
    }
    // With empty buffers Grab and the repaint functions skip the picture, so a late repaint only
    // clears the canvas.
    channel->rawFrame = {};
    channel->processedFrame = {};
  }
  DestroyCounterTimer();
  // Pairs with TrackerInit in SetupGraphicsState.
  TrackerShutdown();
  return kGuiClose;
}
