// The counter window: a four-digit number drawn from ten digit pictures,
// advanced every 20 ms on a thread of its own (or once per frame loop pass in
// one-frame capture). Filmed by both cameras, it stamps every captured frame
// with a number, so left and right frames can be paired and each camera's
// capture rate measured.
//
// Threads: the counter thread runs the 20 ms timer and draws; the main thread
// builds the dialog, loads the pictures, switches the timer, draws in
// one-frame mode and repaints the canvas when it is uncovered. One drawer at
// a time (a lock of the counter's, then the canvas's own one-thread rule of
// gui_toolkit.h for the GL work), and the number is an atomic. While the
// dialog is closed its canvas has no window: the timer still advances the
// number 50 times a second and its GL calls go nowhere.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "counter/counter_number.h"

struct GuiElement;

// Digit d at index d: packed RGB, bottom row first; empty until loaded.
extern std::vector<uint8_t> digitImages[10];
// The number the next draw shows, 0..9999.
extern std::atomic<int> counterValue;
extern GuiElement* counterDialog;
extern GuiElement* counterCanvas;
extern int counterShown;  // 1 while the dialog is shown (main thread)

// Loads "0.jpg" .. "9.jpg" from the working directory, "../" or "../../",
// else from the data folders (base/data_files.h), asking with a file dialog
// for one found nowhere; stops at the first
// failure with a message on standard output. After all ten the show-counter
// button becomes active.
void LoadDigitImages();
// Frees the digit pictures (exit, and between tests).
void ReleaseDigitImages();
bool AllDigitsLoaded();

// The hidden "Counter" dialog with its 688 x 256 canvas.
void CreateCounterDialog();
// "itfShowCounter_cb": shows the dialog unless it is shown already.
int ShowCounterCallback(GuiElement* button);
// "itfCounterClose_cb": the dialog's close box.
int CounterCloseCallback(GuiElement* dialog);
// "app_counter_repaint_cb": redraws the number now shown, without advancing
// it (the canvas was uncovered or shown).
int RepaintCounter(GuiElement* canvas);
// Draws the number (when all ten pictures are loaded), then advances it,
// 9999 wrapping to 0. Returns -2. Counter thread (timer) or, in one-frame
// mode, the main thread.
int DrawCounter();

// The counter thread's body: creates the 20 ms timer, runs its own loop
// until the program ends, returns 0.
int CounterThread();
// Starts CounterThread on a new thread; on failure prints
// "CreateThread failed." and returns false.
bool StartCounterThread();
// Waits up to `limit` for the counter thread to end (after
// GuiQuitThreadLoops) and joins it; false if it is still running (stuck in a
// draw, say), and then it can be waited for again.
bool JoinCounterThread(std::chrono::milliseconds limit);

// The timer's "RUN", from the main thread. A request made before the counter
// thread has created its timer is applied when it does.
void SetCounterTimerRunning(bool run);
bool CounterTimerExists();
// Exit: releases the timer (if it exists); it stops firing at once.
void DestroyCounterTimer();
