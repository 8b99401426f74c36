#include "platform/window/chooser_columns.h"

#include <gtk/gtk.h>

#include <array>
#include <mutex>
#include <string>
#include <utility>

namespace orvel::platform {
namespace {

// The kinds the toolkit sorts files into, as it names them untranslated.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kKinds{{
    {"Program", "برنامج"},
    {"Audio", "صوت"},
    {"Image", "صورة"},
    {"Archive", "أرشيف"},
    {"Markup", "ترميز"},
    {"Text", "نص"},
    {"Video", "فيديو"},
    {"Contacts", "جهات اتصال"},
    {"Calendar", "تقويم"},
    {"Document", "مستند"},
    {"Presentation", "عرض تقديمي"},
    {"Spreadsheet", "جدول بيانات"},
}};

// The items of the chooser's menu over its file list that the toolkit's
// Arabic catalogue lacks, as its buttons give their text (without the
// mnemonic's mark), in the words of their neighbours there ("أظهر _عمود
// الحجم"); the mark stands on a letter no other item takes.
constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kMenuItems{{
    {"Show Type Column", "أظهر عمود الن_وع"},
}};

// The units the toolkit writes sizes in (it counts in thousands), in Arabic.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kUnits{{
    {"byte", "بايت"},
    {"bytes", "بايت"},
    {"kB", "كيلوبايت"},
    {"MB", "ميجابايت"},
    {"GB", "جيجابايت"},
    {"TB", "تيرابايت"},
    {"PB", "بيتابايت"},
    {"EB", "إكسابايت"},
}};

constexpr const char* kDone = "orvel-arabic-types";

// Gives OBJECT's "text" the Arabic words ARABIC has for it, if any.
void arabic_text(gpointer object, std::optional<std::string_view> (*arabic)(std::string_view)) {
  gchar* text = nullptr;
  g_object_get(object, "text", &text, nullptr);
  if (text)
    if (auto words = arabic(text))
      g_object_set(object, "text", std::string(*words).c_str(), nullptr);
  g_free(text);
}

// Run after the column's own attributes have set the cell's text.
void name_kind(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel*, GtkTreeIter*, gpointer) {
  arabic_text(cell, arabic_file_kind);
}
void name_size(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel*, GtkTreeIter*, gpointer) {
  gchar* text = nullptr;
  g_object_get(cell, "text", &text, nullptr);
  if (text)
    if (auto words = arabic_file_size(text)) g_object_set(cell, "text", words->c_str(), nullptr);
  g_free(text);
}

// Gives every text cell of COLUMN the data function FUNC.
void cells_through(GtkTreeViewColumn* column, GtkTreeCellDataFunc func) {
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
  for (GList* r = cells; r; r = r->next)
    if (GTK_IS_CELL_RENDERER_TEXT(r->data))
      gtk_tree_view_column_set_cell_data_func(column, GTK_CELL_RENDERER(r->data), func, nullptr,
                                              nullptr);
  g_list_free(cells);
}

// A column is at least as wide as its heading: an Arabic heading can be
// wider than what the column holds ("معدّل" over the times of day), and the
// column would cut it.
void fit_heading(GtkTreeViewColumn* column) {
  GtkWidget* heading = gtk_tree_view_column_get_button(column);
  if (!heading) return;
  int natural = 0;
  gtk_widget_get_preferred_width(heading, nullptr, &natural);
  if (natural > gtk_tree_view_column_get_min_width(column))
    gtk_tree_view_column_set_min_width(column, natural);
}

void arabic_columns(GtkTreeView* list) {
  GList* columns = gtk_tree_view_get_columns(list);
  for (GList* c = columns; c; c = c->next) {
    auto* column = GTK_TREE_VIEW_COLUMN(c->data);
    const char* title = gtk_tree_view_column_get_title(column);
    if (!title || g_object_get_data(G_OBJECT(column), kDone)) continue;
    // The size column, headed in the toolkit's words (Arabic already).
    const std::string_view heading_now(title);
    if (heading_now == "Size" || heading_now == g_dgettext("gtk30", "Size")) {
      g_object_set_data(G_OBJECT(column), kDone, GINT_TO_POINTER(1));
      cells_through(column, name_size);
      continue;
    }
    auto heading = arabic_type_heading(title);
    if (!heading) continue;
    g_object_set_data(G_OBJECT(column), kDone, GINT_TO_POINTER(1));
    gtk_tree_view_column_set_title(column, std::string(*heading).c_str());
    cells_through(column, name_kind);
  }
  for (GList* c = columns; c; c = c->next) fit_heading(GTK_TREE_VIEW_COLUMN(c->data));
  g_list_free(columns);
}

void find_lists(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return arabic_columns(GTK_TREE_VIEW(widget));
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c; c = c->next) find_lists(GTK_WIDGET(c->data));
  g_list_free(children);
}

void arabic_items(GtkWidget* widget, gpointer) {
  if (GTK_IS_MODEL_BUTTON(widget))
    arabic_text(widget, arabic_chooser_menu_item);
  else if (GTK_IS_CONTAINER(widget))
    gtk_container_forall(GTK_CONTAINER(widget), arabic_items, nullptr);
}

// A chooser's lists exist once it is shown; the menu over its file list is
// made when first asked for, and shown (mapped) each time.
gboolean on_map(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  GObject* target = n > 0 ? static_cast<GObject*>(g_value_get_object(&params[0])) : nullptr;
  if (!target) return TRUE;
  if (GTK_IS_FILE_CHOOSER_WIDGET(target)) find_lists(GTK_WIDGET(target));
  if (GTK_IS_POPOVER(target))
    if (GtkWidget* over = gtk_popover_get_relative_to(GTK_POPOVER(target));
        over && gtk_widget_get_ancestor(over, GTK_TYPE_FILE_CHOOSER_WIDGET))
      arabic_items(GTK_WIDGET(target), nullptr);
  return TRUE;  // keeps the hook
}

}  // namespace

std::optional<std::string_view> arabic_type_heading(std::string_view heading) {
  if (heading == "Type") return "النوع";
  return std::nullopt;
}

std::optional<std::string_view> arabic_file_kind(std::string_view kind) {
  for (const auto& [english, arabic] : kKinds)
    if (kind == english) return arabic;
  return std::nullopt;
}

std::optional<std::string> arabic_file_size(std::string_view size) {
  std::size_t gap = size.find(' ');
  std::size_t after = gap + 1;
  if (const std::size_t nbsp = size.find("\xC2\xA0"); nbsp < gap) {
    gap = nbsp;
    after = nbsp + 2;
  }
  if (gap == 0 || gap == std::string_view::npos) return std::nullopt;
  const std::string_view number = size.substr(0, gap), unit = size.substr(after);
  if (number.find_first_not_of("0123456789.,") != std::string_view::npos) return std::nullopt;
  for (const auto& [english, arabic] : kUnits)
    if (unit == english) return std::string(number) + " " + std::string(arabic);
  return std::nullopt;
}

std::optional<std::string_view> arabic_chooser_menu_item(std::string_view item) {
  for (const auto& [english, arabic] : kMenuItems)
    if (item == english) return arabic;
  return std::nullopt;
}

void arabic_chooser_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr,
                               nullptr);
  });
}

}  // namespace orvel::platform
