// What the window tests of a project's tracking share: the starts of a
// step that make a villa (and open its tracking), or a villa of 1,150
// activities.
#pragma once

#include <string>

// web/tests/large_villa.js, linked in by the build.
extern "C" const unsigned char orvel_large_villa[];
extern "C" const unsigned long orvel_large_villa_size;

namespace orvel::tracking_window {

// The start of a step: the first administrator signs in and makes the villa
// CODE (NAME) of the villa model MODEL, begun DAYS_AGO days ago, as `calc`.
inline std::string new_villa(const std::string& code, const std::string& name, int model,
                             int days_ago) {
  return R"JS(
    await signInFirstAdmin();
    const shell = await import('/shell.js');
    const days = await import('/lib/days.js');
    const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
    const calc = await shell.invoke('create_project', { input: {
      code: ')JS" +
         code + "', name: '" + name + "', client: null, model_idx: " + std::to_string(model) +
         ", start: days.today() - " + std::to_string(days_ago) + R"JS(,
      target: null, footing: null, start_phase: null, end_phase: null, plot } });
  )JS";
}

// The start of a step: the villa CODE (NAME) begun 60 days ago, as `calc`,
// its tracking opened.
inline std::string open_tracking(const std::string& code, const std::string& name) {
  return new_villa(code, name, 13, 60) +
         "location.hash = `#/projects/${calc.project_id}/tracking`;";
}

// web/tests/large_villa.js: the start of a step that makes a villa of
// 1,150 activities through the program's commands, as `calc`, its schedule
// open.
inline std::string large_villa() {
  return std::string(reinterpret_cast<const char*>(orvel_large_villa), orvel_large_villa_size);
}

}  // namespace orvel::tracking_window
