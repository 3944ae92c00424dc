// The GUI toolkit operations the application shell calls: named actions,
// elements with string attributes, dialogs, OpenGL canvases with explicit
// make-current / swap, an idle function, timers and a main loop that may also
// run on a second thread. Implemented on Qt 6 Widgets; no Qt type appears in
// this header, and the shell uses nothing else of the toolkit.
//
// Conventions: callbacks return kGuiContinue (-2) to go on, kGuiClose (-3)
// to leave the main loop. An element carries an action name; the operation
// bound to that name with IupSetFunction runs when the element acts; a name
// with nothing bound does nothing. Attribute names and values are strings;
// values are copied.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

struct GuiElement;  // opaque; owned by the toolkit (a dialog owns its children)

constexpr int kGuiContinue = -2;
constexpr int kGuiClose = -3;

// Position codes of IupShowXY and IupPopup.
constexpr int kGuiCenter = -1;        // centre of the screen
constexpr int kGuiCenterParent = -2;  // centre of the "PARENTDIALOG" dialog
constexpr int kGuiCurrent = -4;       // where the mouse is (dialogs: centre of the parent)

using GuiCallback = int (*)(GuiElement*);
using GuiResizeCallback = int (*)(GuiElement*, int width, int height);
using GuiValueCallback = int (*)(GuiElement*, double value);
using GuiIdleCallback = int (*)();

// --- Life cycle -------------------------------------------------------------
// IupOpen creates the toolkit (once per process; later calls, from any thread,
// do nothing) and initialises freeglut inside it. The Controls and GLCanvas
// opens are accepted for the shell's start-up order and do nothing more.
void IupOpen();
void IupControlsOpen();
void IupGLCanvasOpen();
// Runs the calling thread's loop. On the main thread it returns once a
// callback has returned kGuiClose (or IupExitLoop was called); on another
// thread once IupExitLoop was called there or GuiQuitThreadLoops was called.
// Returns 0.
int IupMainLoop();
// Makes the calling thread's running loop return.
void IupExitLoop();
// From the main thread: asks every loop running on another thread to return
// (the threads can then be joined). Loops that other threads start after it
// return at once, until IupClose, so a thread that has not reached its loop
// yet still ends.
void GuiQuitThreadLoops();
// IupClose on the main thread releases the toolkit (after every other thread
// has left its loop); on another thread it does nothing. IupControlsClose
// does nothing.
void IupControlsClose();
void IupClose();

// --- Named actions ----------------------------------------------------------
// "iup-idle" names the idle function: while one is set, the main thread's
// loop calls it over and over whenever no event waits; IupSetFunction
// ("iup-idle", nullptr) removes it (no CPU is used then).
void IupSetFunction(const char* name, GuiCallback function);
void IupSetFunction(const char* name, GuiResizeCallback function);
void IupSetFunction(const char* name, GuiValueCallback function);
void IupSetFunction(const char* name, GuiIdleCallback function);
void IupSetFunction(const char* name, std::nullptr_t);
// Calls the operation bound to `name` for `element` as the toolkit would
// (plain actions only); returns its result, or kGuiContinue when none is bound.
int GuiCallAction(const char* name, GuiElement* element);

// --- Elements ---------------------------------------------------------------
GuiElement* IupDialog(GuiElement* child);
GuiElement* IupHbox(std::initializer_list<GuiElement*> children);
GuiElement* IupVbox(std::initializer_list<GuiElement*> children);
// A vertical box of children known only at run time: a null-terminated array.
GuiElement* IupVboxv(GuiElement* const* children);
GuiElement* IupFrame(GuiElement* child);
GuiElement* IupFill();
GuiElement* IupLabel(const char* title);
GuiElement* IupButton(const char* title, const char* action);
GuiElement* IupToggle(const char* title, const char* action);
GuiElement* IupVal(const char* orientation);  // "HORIZONTAL" or "VERTICAL"; range 0..1
GuiElement* IupGLCanvas(const char* action);  // action: repaint, gets the canvas
// A drop-down list: entries are the attributes "1", "2", ... (set "1" first;
// unsetting an entry ends the list there); "VALUE" is the chosen entry's
// number ("0" when the list is empty). The action runs when the user picks.
GuiElement* IupList(const char* action);
// A single-line text field; "VALUE" is its text.
GuiElement* IupText(const char* action);
// A menu item. Given a "VALUE" ("ON"/"OFF") it is a check item showing its
// check mark while "ON"; a click runs the action and leaves "VALUE" as it
// was, so the action sets the new state itself.
GuiElement* IupItem(const char* title, const char* action);
GuiElement* IupSubmenu(const char* title, GuiElement* menu);
GuiElement* IupMenu(std::initializer_list<GuiElement*> children);
GuiElement* IupSeparator();
// A palette image: width x height bytes, each an index into the palette
// given by the attributes "0", "1", ... ("R G B" in decimal, or "BGCOLOR" for
// the background of the element showing it). The pixels are copied.
GuiElement* IupImage(int width, int height, const uint8_t* pixels);
// A timer of the calling thread: "TIME" (ms), "RUN" ("YES"/"NO", may be set
// from any thread), "ACTION_CB" (action name). It fires in the loop of the
// thread that created it.
GuiElement* IupTimer();
// Releases an element (a dialog with its children; a timer from any thread).
void IupDestroy(GuiElement* element);

// --- Attributes -------------------------------------------------------------
// Used: "ACTIVE" ("YES"/"NO"), "VALUE" ("ON"/"OFF" on toggles and check
// items; the number on valuators; the chosen path on file dialogs), "IMAGE",
// "IMINACTIVE" (handle names of images), "TIP", "TITLE", "EXPAND" ("YES", "HORIZONTAL",
// "VERTICAL", "NO"), "BORDER", "RASTERSIZE" ("WxH"), "BUFFER", "ALIGNMENT"
// ("ACENTER", ...), "MARGIN" ("WxH"), "GAP", "FONT" ("COURIER_NORMAL_10"),
// "SHRINK", "MENU" (handle name of a menu), "CLOSE_CB", "RESIZE_CB",
// "MOUSEMOVE_CB" (action names), "MIN", "MAX", "WID" (native window id, read
// only), "TIME", "RUN", "ACTION_CB", "DIALOGTYPE" ("OPEN"/"SAVE"), "FILTER",
// "FILTERINFO", "FILE", "STATUS" (read only), "ORIGIN", and image palettes.
void IupSetAttribute(GuiElement* element, const char* name, const char* value);
// "NAME1=value1, NAME2=\"quoted value\", ..." set in order.
void IupSetAttributes(GuiElement* element, const char* list);
void IupSetfAttribute(GuiElement* element, const char* name, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The value, or nullptr when not set; valid until the attribute changes.
const char* IupGetAttribute(GuiElement* element, const char* name);
int IupGetInt(GuiElement* element, const char* name);
void IupSetGlobal(const char* name, const char* value);
const char* IupGetGlobal(const char* name);
// Registers `element` under `name` (for "IMAGE", "MENU", "PARENTDIALOG").
void IupSetHandle(const char* name, GuiElement* element);
GuiElement* IupGetHandle(const char* name);

// --- Dialogs ----------------------------------------------------------------
// Shows a dialog (not modal) at a position code or screen position.
int IupShowXY(GuiElement* dialog, int x, int y);
int IupHide(GuiElement* dialog);
// A modal message box with an OK button.
void IupMessage(const char* title, const char* text);
// A modal single-choice list (type 1), entry `selected` (1-based)
// preselected; returns the chosen 0-based index, or -1 when cancelled.
int IupListDialog(int type, const char* title, int count, const char* const* items, int selected,
                  int columns, int lines, int* marks);
// A file dialog; set it up with attributes and show it with IupPopup, which
// returns when the user has chosen; then "STATUS" is "-1" (cancelled), "0"
// (an existing file) or "1" (a new file), and "VALUE" the path.
GuiElement* IupFileDlg();
// On a file dialog, see above. On an IupDialog: shows it modal and returns
// once it is hidden or closed; while it runs, a callback returning kGuiClose
// closes this dialog instead of ending the main loop.
int IupPopup(GuiElement* dialog, int x, int y);

// --- OpenGL canvases --------------------------------------------------------
// Each canvas has a legacy-compatibility OpenGL context per drawing thread
// (fixed pipeline, glDrawPixels). The repaint action runs when the canvas
// must be redrawn; "RESIZE_CB" runs with the new size the next time each
// thread makes the canvas current, before it draws.
//
// One thread at a time on a canvas. A thread's GL work on a canvas (make
// current, the resize callback, drawing, swap) is one unit:
// IupGLMakeCurrent takes the canvas for the calling thread, waiting while
// another thread has it, and makes that thread's context current;
// IupGLSwapBuffers shows the picture and gives the canvas back, leaving no
// context current; GuiGLRelease gives it back without showing anything (GL
// set-up that is not a picture). A thread that has the canvas may make it
// current again (the resize callback does). So no context is ever current on
// two threads' behalf for one window, and none stays current on a window the
// GUI thread may destroy (closing a dialog destroys its native window; it is
// made again when the dialog is shown). While a canvas has no native window
// IupGLMakeCurrent still takes it but makes nothing current: the GL calls of
// that unit do nothing. A unit taken inside a toolkit callback ends with
// that callback; the test builds abort, naming the canvas, when one does not
// or when a canvas is found current on two threads.
void IupGLMakeCurrent(GuiElement* canvas);
void IupGLSwapBuffers(GuiElement* canvas);
void GuiGLRelease(GuiElement* canvas);

// --- Deferred calls -----------------------------------------------------------
// Runs `function(context)` from the GUI thread's loop after `milliseconds`,
// also while a modal dialog runs its own loop (GUI thread only). For work
// that must not run inside the current callback, such as a modal message
// about a fault found in the idle function.
void GuiRunLater(int milliseconds, void (*function)(void*), void* context);
// The idle function is called next after `milliseconds` instead of at once,
// then over and over again (GUI thread only). For an idle function that found
// nothing to wait for: without the rest it would keep a core busy.
void GuiIdleRest(int milliseconds);

// --- Test support -----------------------------------------------------------
// For tests that drive the toolkit as a user would, without Qt in the caller.
// All of these are for the main (GUI) thread.
// Runs the GUI thread's events for `milliseconds`.
void GuiProcessEvents(int milliseconds);
// Answers the modal dialog now shown: a button by its text ("OK", "Cancel"),
// a list entry by its text (chosen and confirmed with "OK"; in a list
// dialog or a drop-down list of a popup dialog), or, in a file dialog, a
// file name typed and confirmed ("Cancel" cancels). False if no modal dialog
// is shown or nothing matches.
bool GuiAnswerModal(const char* answer);
// The text of the modal message box now shown (its title in `title`, when
// given); false if none is shown.
bool GuiModalMessage(std::string* text, std::string* title = nullptr);
// The title of the modal dialog now shown (any kind); false if none is shown.
bool GuiModalTitle(std::string* title);
// A user's click on a button, toggle or menu item (false if inactive).
bool GuiClick(GuiElement* element);
// A user's move of a valuator to `value`.
bool GuiMoveValuator(GuiElement* valuator, double value);
// A user's click on a dialog's close box; true if the dialog closed.
bool GuiCloseDialog(GuiElement* dialog);
// The element's screen rectangle {x, y, width, height}; false if not shown.
bool GuiElementRect(GuiElement* element, int rect[4]);
// The colour (0xRRGGBB) of the element's own drawing at (x, y); widgets only
// (GL canvases are not seen by it).
uint32_t GuiElementPixel(GuiElement* element, int x, int y);
