// Message boxes, the window directory and the trace window: the host's
// seams towards a window toolkit. Without one, messages go to standard
// error and no window is ever found.
#include <cstdio>
#include <string>

#include "kelvane/kv2.h"
#include "kelvane/kv2/host.h"

namespace {

kv2::MessageBoxHandler g_message_box = nullptr;
kv2::WindowDirectory* g_window_directory = nullptr;
kv2::TraceWindowMaker g_trace_window_maker = nullptr;

}  // namespace

namespace kv2 {

void message_box(const std::string& text, const std::string& title, MessageIcon icon) {
    if (g_message_box) {
        g_message_box(text, title, icon);
        return;
    }
    std::fprintf(stderr, "kv2: %s\n", text.c_str());
    std::fflush(stderr);
}

MessageBoxHandler set_message_box_handler(MessageBoxHandler handler) {
    MessageBoxHandler previous = g_message_box;
    g_message_box = handler;
    return previous;
}

WindowDirectory* set_window_directory(WindowDirectory* directory) {
    WindowDirectory* previous = g_window_directory;
    g_window_directory = directory;
    return previous;
}

bool find_window(const std::string& title) {
    return g_window_directory && g_window_directory->find(title);
}

void raise_window(const std::string& title) {
    if (g_window_directory) g_window_directory->raise(title);
}

TraceWindowMaker set_trace_window_maker(TraceWindowMaker maker) {
    TraceWindowMaker previous = g_trace_window_maker;
    g_trace_window_maker = maker;
    return previous;
}

}  // namespace kv2

CTraceWnd::CTraceWnd(void* /*parent*/) {}

bool CTraceWnd::Create(void* parent) {
    if (has_window()) return true;
    return g_trace_window_maker && g_trace_window_maker(*this, parent) && has_window();
}

void CTraceWnd::AddString(const char* text) {
    if (m_sink) m_sink->add_line(text ? text : "");
}

CTraceWnd wndTrace;
