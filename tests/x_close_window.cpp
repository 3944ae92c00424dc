// Sends a window's close-box request (WM_DELETE_WINDOW), as a window manager
// would, to the top-level window with the given title:
//   x_close_window TITLE
// or asks the window's program whether it answers, as a window manager
// checks for a hung program (_NET_WM_PING), and waits for the answer:
//   x_close_window --ping TITLE [SECONDS]   (default 10; exit 0 answered, 1 not)
// The program answers from its event loop, after the input events that reached
// it before the question; the question is asked twice, since the first answer
// can leave before the input that came with it has been dispatched: the second
// answer means every click and key sent before has been handled.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Windows come and go while the tree is walked (a menu or tooltip closing):
// a request about one already gone fails with BadWindow, which Xlib's default
// handler turns into the end of this process. Such a window is simply not
// the one looked for.
int IgnoreGoneWindows(Display*, XErrorEvent* error) {
  if (error->error_code != BadWindow && error->error_code != BadDrawable) {
    std::fprintf(stderr, "x_close_window: X error %d (request %d)\n", error->error_code,
                 error->request_code);
  }
  return 0;
}

Window FindByTitle(Display* display, Window window, const char* title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return window;
  }
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i)
    found = FindByTitle(display, children[i], title);
  if (children) XFree(children);
  return found;
}

void SendProtocolMessage(Display* display, Window window, const char* protocol, long stamp) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, protocol, False));
  event.xclient.data.l[1] = stamp;
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// The answer comes back to the root window as the same message.
bool AwaitPingAnswer(Display* display, Window window, long stamp, double seconds) {
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.format == 32 &&
          static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == stamp &&
          static_cast<Window>(event.xclient.data.l[2]) == window) {
        return true;
      }
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    timeval timeout{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(ConnectionNumber(display), &readable);
    select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &timeout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool ping = argc >= 3 && std::strcmp(argv[1], "--ping") == 0;
  if (!(argc == 2 && argv[1][0] != '-') && !(ping && argc <= 4)) {
    std::fprintf(stderr,
                 "usage: x_close_window TITLE\n       x_close_window --ping TITLE [SECONDS]\n");
    return 2;
  }
  const char* title = ping ? argv[2] : argv[1];
  const double seconds = ping && argc == 4 ? std::atof(argv[3]) : 10.0;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  XSetErrorHandler(IgnoreGoneWindows);
  const Window root = DefaultRootWindow(display);
  // Listening before asking, so the answer cannot come first.
  if (ping) XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
  const Window window = FindByTitle(display, root, title);
  if (!window) {
    std::fprintf(stderr, "x_close_window: no window titled '%s'\n", title);
    XCloseDisplay(display);
    return 1;
  }
  int status = 0;
  if (ping) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int round = 0; round < 2 && status == 0; ++round) {
      const long stamp = static_cast<long>(
          (std::chrono::steady_clock::now().time_since_epoch().count() + round) & 0x7fffffff);
      SendProtocolMessage(display, window, "_NET_WM_PING", stamp);
      const double left =
          std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      status = AwaitPingAnswer(display, window, stamp, left) ? 0 : 1;
    }
  } else {
    SendProtocolMessage(display, window, "WM_DELETE_WINDOW", CurrentTime);
  }
  XCloseDisplay(display);
  return status;
}
