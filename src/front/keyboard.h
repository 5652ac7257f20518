// The main thread's life after start-up: serving the keyboard, and the one
// way the program ends.
#pragma once

// Reads keys forever: q, x or Ctrl+C (as the character 3) end the program,
// + sets the console's buffer to the largest window size, every other key
// is ignored. Without keys (the output is a pipe, whose reader owns the
// keyboard), the keyboard is left alone and only the control events end
// the program. Never returns.
[[noreturn]] void run_keyboard_loop(bool keys);

// Ends the process at once with exit code 0, from any thread; also the
// handler of every console control event. The status line is blanked and a
// log's colour reset on the way.
[[noreturn]] void quit_program();

// Before the process is stopped (Ctrl+Z): a log's colour is reset.
void before_suspend();
