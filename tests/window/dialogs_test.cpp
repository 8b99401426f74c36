// The program's native dialogs in the window: the toolkit's file chooser
// and print dialog speak Arabic whatever the session's language (the test
// program runs without LANG), and a file name the chooser completes,
// confirmed with Return, opens without a complaint of the toolkit.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/write.h"
#include "core/unicode.h"
#include "platform/window_shell.h"
#include "window/harness.h"

namespace orvel {
namespace {

namespace fs = std::filesystem;
using namespace window_testing;

// What the watcher of the chooser saw and did.
struct Chooser {
  std::string typed;      // the start of the file's path, typed into the chooser
  std::string completed;  // the whole path the chooser completes it to
  std::vector<std::string> buttons;
  std::string entry;  // the location as it stood when Return was pressed
  enum Step { kWaiting, kTyped, kConfirmed, kDone } step = kWaiting;
  int ticks = 0;
};

// The shown dialog of the toolkit's type TYPE, if any.
GtkWidget* shown_dialog(std::string_view type) {
  GtkWidget* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l && !found; l = l->next)
    if (GTK_IS_DIALOG(l->data) && G_OBJECT_TYPE_NAME(l->data) == type &&
        gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(tops);
  return found;
}

GtkWidget* shown_chooser() { return shown_dialog("GtkFileChooserDialog"); }

// The labels of DIALOG's buttons that answer RESPONSES.
std::vector<std::string> button_labels(GtkWidget* dialog, std::initializer_list<int> responses) {
  std::vector<std::string> out;
  for (int response : responses)
    if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response))
      out.emplace_back(gtk_button_get_label(GTK_BUTTON(b)));
  return out;
}

// The X key names that type TEXT.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(gdk_keyval_name(gdk_unicode_to_keyval(guint32(c))));
  return out;
}

bool has_arabic(const std::string& text) {
  for (std::size_t at = 0; at < text.size();)
    if (char32_t c = next_char(text, at); c >= 0x0600 && c <= 0x06FF) return true;
  return false;
}

// Types into the chooser as a user would: the start of the path (its "/"
// opens the location), then Return once the chooser has completed it, and
// Return again should the first only take the completion. A chooser that
// does not get there is cancelled, so that the test ends. Whether to look
// again.
bool watch_chooser(Chooser* w) {
  GtkWidget* dialog = shown_chooser();
  if (!dialog) return w->step == Chooser::kWaiting;
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  const std::string text = focus && GTK_IS_ENTRY(focus) ? gtk_entry_get_text(GTK_ENTRY(focus)) : "";
  ++w->ticks;
  switch (w->step) {
    case Chooser::kWaiting:
      w->buttons = button_labels(dialog, {GTK_RESPONSE_CANCEL, GTK_RESPONSE_ACCEPT});
      press_keys_in(dialog, keys_of(w->typed));
      w->step = Chooser::kTyped;
      break;
    case Chooser::kTyped:
      if (text == w->completed) {
        w->entry = text;
        press_keys_in(dialog, {"Return"});
        w->step = Chooser::kConfirmed;
        w->ticks = 0;
      }
      break;
    case Chooser::kConfirmed:
      if (w->ticks == 10) press_keys_in(dialog, {"Return"});
      break;
    case Chooser::kDone:
      break;
  }
  if (w->ticks > 150) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    w->step = Chooser::kDone;
  }
  return true;
}

TEST_F(ShellWindow, FileChooserSpeaksArabicAndTakesACompletedName) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "chooser";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path file = folder / "villa_plan.cvproj";
  Chooser watch;
  watch.typed = (folder / "vil").string();
  watch.completed = file.string();
  // Goes with the test, however far the chooser got.
  Every watcher(100, [&] { return watch_chooser(&watch); });
  // What the program (and its page's processes) print meanwhile.
  StderrCapture printed;
  std::vector<PageStep> steps = {{"", R"JS(
    await signInFirstAdmin();
    const shell = await import('/shell.js');
    const plot = { company: null, area: null, suburb: null, block: null, plot_no: null };
    const calc = await shell.invoke('create_project', { input: {
      code: 'V-302', name: 'فيلا الاختيار', client: null, model_idx: 13, start: 46390,
      target: null, footing: null, start_phase: null, end_phase: null, plot } });
    await shell.invoke('save_project_file', { projectId: calc.project_id, path: )JS" +
                                          json::write(json::Value(file.string())) + R"JS( });
    const opened = await shell.invoke('open_project_file', {});
    return JSON.stringify({ path: opened?.path ?? null });
  )JS"}};
  PageRun run = run_page_steps("chooser", steps);
  const std::string out = printed.text();
  auto v = answers_of(run, steps.size());
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(watch.buttons.size(), 2u) << "the chooser never showed";
  for (const std::string& label : watch.buttons)
    EXPECT_TRUE(has_arabic(label)) << "the toolkit's own words: " << label;
  EXPECT_EQ(watch.entry, file.string()) << "the chooser completed the name";
  EXPECT_EQ(text_of(v[0], "path"), file.string());
  EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
}

// The page's print (a report sheet's «طباعة») opens the toolkit's print
// dialog, in Arabic too; it is cancelled here.
TEST_F(ShellWindow, PrintDialogSpeaksArabic) {
  struct Seen {
    std::vector<std::string> buttons;
    std::string title;
  } seen;
  Every watcher(100, [&] {
    GtkWidget* dialog = shown_dialog("GtkPrintUnixDialog");
    if (!dialog) return true;
    seen.buttons = button_labels(dialog, {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK});
    seen.title = gtk_window_get_title(GTK_WINDOW(dialog));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return false;
  });
  std::vector<PageStep> steps = {{"", R"JS(
    await signInFirstAdmin();
    window.print();
    return JSON.stringify({});
  )JS"}};
  // The dialog comes a moment after the page asked for it (longer on a busy
  // machine): the window stays until it has been seen.
  steps[0].then = [&](const std::string&) {
    spin_until([&] { return !seen.buttons.empty(); }, 30);
  };
  auto v = answers_of(run_page_steps("print-dialog", steps), steps.size());
  ASSERT_EQ(seen.buttons.size(), 2u) << "the print dialog never showed";
  for (const std::string& label : seen.buttons)
    EXPECT_TRUE(has_arabic(label)) << "the toolkit's own words: " << label;
  EXPECT_TRUE(has_arabic(seen.title)) << seen.title;
}

}  // namespace
}  // namespace orvel
