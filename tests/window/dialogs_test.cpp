// The program's native dialogs in the window: the toolkit's file chooser
// and print dialog speak Arabic whatever the session's language (the test
// program runs without LANG), the chooser's type column included; printing
// to a file proposes the Documents folder; and a file name the chooser completes,
// confirmed with Return, opens without a complaint of the toolkit.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_page.h"
#include "core/json/write.h"
#include "core/unicode.h"
#include "platform/folders.h"
#include "platform/window/window_shell.h"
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

// What the chooser's file list showed: the headings of its shown columns,
// and what its type column says of each file.
struct FileList {
  std::vector<std::string> headings;
  std::vector<std::string> kinds;
  bool read = false;
};

// The first list in WIDGET: a chooser's file list (its places on the side
// are no list of this kind), a print dialog's printers.
GtkTreeView* tree_view_in(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkTreeView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = tree_view_in(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

// The texts COLUMN's cells show for ROW.
std::vector<std::string> cell_texts(GtkTreeViewColumn* column, GtkTreeModel* model,
                                    GtkTreeIter* row) {
  std::vector<std::string> out;
  gtk_tree_view_column_cell_set_cell_data(column, model, row, FALSE, FALSE);
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  for (GList* r = cells; r; r = r->next) {
    if (!GTK_IS_CELL_RENDERER_TEXT(r->data)) continue;
    gchar* text = nullptr;
    g_object_get(r->data, "text", &text, nullptr);
    if (text) out.emplace_back(text);
    g_free(text);
  }
  g_list_free(cells);
  return out;
}

// Reads the shown chooser's file list once its files are in, then cancels
// the chooser.
gboolean read_file_list(gpointer data) {
  auto* seen = static_cast<FileList*>(data);
  GtkWidget* dialog = shown_chooser();
  GtkTreeView* list = dialog ? tree_view_in(dialog) : nullptr;
  GtkTreeModel* model = list ? gtk_tree_view_get_model(list) : nullptr;
  GtkTreeIter row;
  if (!model || !gtk_tree_model_get_iter_first(model, &row)) return G_SOURCE_CONTINUE;
  GList* columns = gtk_tree_view_get_columns(list);
  // The toolkit's columns: name, location (for searches), size, type, time.
  auto* type = GTK_TREE_VIEW_COLUMN(g_list_nth_data(columns, 3));
  for (GList* c = columns; c; c = c->next)
    if (gtk_tree_view_column_get_visible(GTK_TREE_VIEW_COLUMN(c->data)))
      seen->headings.emplace_back(gtk_tree_view_column_get_title(GTK_TREE_VIEW_COLUMN(c->data)));
  do
    for (std::string& text : cell_texts(type, model, &row)) seen->kinds.push_back(std::move(text));
  while (gtk_tree_model_iter_next(model, &row));
  g_list_free(columns);
  seen->read = true;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

TEST_F(ShellWindow, FileChooserHeadsItsColumnsAndNamesFileKindsInArabic) {
  const fs::path folder = fs::path(std::getenv("HOME")) / "kinds";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "villa.json") << "{}";
  auto page = builtin_page();
  ASSERT_TRUE(page);
  platform::WindowShell* window = nullptr;
  auto shell = platform::WindowShell::create(
      *page, [&](std::string_view cmd, std::string_view, platform::Reply reply) {
        if (cmd == "choose")
          window->file_dialog({false,
                               "استيراد موديل الفيلا من اللوحات",
                               {"موديل الفيلا (*.json)", "json"},
                               "",
                               folder.string()});
        reply(true, "null");
      });
  window = shell.get();
  shell->on_loaded([&] {
    shell->run_script(
        "const shell = await import('/shell.js'); await shell.invoke('choose', {}); "
        "return 'asked';",
        [](Result<std::string>) {});
  });
  FileList seen;
  const guint timer = g_timeout_add(100, read_file_list, &seen);
  const bool read = spin_until([&] { return seen.read; }, 60);
  if (!read) g_source_remove(timer);
  shell.reset();
  fs::remove_all(folder);
  ASSERT_TRUE(read) << "the chooser never listed the folder";
  EXPECT_GE(seen.headings.size(), 4u);
  for (const std::string& heading : seen.headings)
    EXPECT_TRUE(has_arabic(heading)) << "a heading in the toolkit's own words: " << heading;
  ASSERT_FALSE(seen.kinds.empty());
  for (const std::string& kind : seen.kinds)
    EXPECT_TRUE(has_arabic(kind)) << "a kind of file in the toolkit's own words: " << kind;
}

// What the print dialog proposed once its file printer was chosen.
struct PrintToFile {
  std::string uri;  // the file it proposed
  bool read = false;
};

// The name of PRINTER (a GtkPrinter, through its properties).
std::string printer_name(gpointer printer) {
  gchar* name = nullptr;
  if (printer) g_object_get(printer, "name", &name, nullptr);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// Chooses the toolkit's file printer in the print dialog's list of
// printers; whether it is the chosen one.
bool choose_file_printer(GtkWidget* dialog) {
  const std::string name = g_dgettext("gtk30", "Print to File");
  GObject* chosen = nullptr;
  g_object_get(dialog, "selected-printer", &chosen, nullptr);
  const bool is_file = printer_name(chosen) == name;
  if (chosen) g_object_unref(chosen);
  if (is_file) return true;
  GtkTreeView* printers = tree_view_in(dialog);
  GtkTreeModel* model = printers ? gtk_tree_view_get_model(printers) : nullptr;
  GtkTreeIter row;
  for (bool more = model && gtk_tree_model_get_iter_first(model, &row); more;
       more = gtk_tree_model_iter_next(model, &row))
    for (int c = 0; c < gtk_tree_model_get_n_columns(model); ++c) {
      if (!g_type_is_a(gtk_tree_model_get_column_type(model, c), G_TYPE_OBJECT)) continue;
      GObject* held = nullptr;
      gtk_tree_model_get(model, &row, c, &held, -1);
      if (held && std::string_view(G_OBJECT_TYPE_NAME(held)) == "GtkPrinter" &&
          printer_name(held) == name)
        gtk_tree_selection_select_iter(gtk_tree_view_get_selection(printers), &row);
      if (held) g_object_unref(held);
    }
  return false;
}

gboolean read_print_to_file(gpointer data) {
  auto* seen = static_cast<PrintToFile*>(data);
  GtkWidget* dialog = shown_dialog("GtkPrintUnixDialog");
  if (!dialog || !choose_file_printer(dialog)) return G_SOURCE_CONTINUE;
  GtkPrintSettings* settings = nullptr;
  g_object_get(dialog, "print-settings", &settings, nullptr);
  const char* uri = settings ? gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI) : "";
  seen->uri = uri ? uri : "";
  if (settings) g_object_unref(settings);
  seen->read = true;
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  return G_SOURCE_REMOVE;
}

// «اطبع إلى ملف» proposes a file in the user's Documents folder, not in the
// folder the program was started in.
TEST_F(ShellWindow, PrintToFileProposesTheDocumentsFolder) {
  auto documents = platform::documents_dir();
  ASSERT_TRUE(documents) << documents.error();
  fs::create_directories(*documents);
  PrintToFile seen;
  const guint timer = g_timeout_add(100, read_print_to_file, &seen);
  std::vector<PageStep> steps = {{"", R"JS(
    window.print();
    return JSON.stringify({});
  )JS"}};
  // The dialog comes a moment after the page asked for it: the window
  // stays until it has been read.
  steps[0].then = [&](const std::string&) { spin_until([&] { return seen.read; }, 60); };
  answers_of(run_page_steps("print-to-file", steps), steps.size());
  if (!seen.read) g_source_remove(timer);
  ASSERT_TRUE(seen.read) << "the print dialog never offered its file printer";
  gchar* file = g_filename_from_uri(seen.uri.c_str(), nullptr, nullptr);
  const fs::path proposed = file ? file : "";
  g_free(file);
  EXPECT_EQ(proposed.parent_path(), *documents) << seen.uri;
}

}  // namespace
}  // namespace orvel
