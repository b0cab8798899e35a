/*
 * Polls process_running for recorder_name every 100 ms, at most 100 times (about 10 s), then frees
 * the name list.
 */
#include "app/launch_recorder.h"

#include <chrono>
#include <thread>

#include "app/game_running.h"

void launch_recorder::wait_until_gone() const {
  string_list names = {};
  string_list_push(&names, recorder_name);
  for (int i = 0; i < 100 && process_running(&names); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  string_list_free(&names);
}
