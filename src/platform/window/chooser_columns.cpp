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

// Runs after the column's own attributes have set the cell's text.
void name_kind(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel*, GtkTreeIter*, gpointer) {
  arabic_text(cell, arabic_file_kind);
}

void arabic_columns(GtkTreeView* list) {
  GList* columns = gtk_tree_view_get_columns(list);
  for (GList* c = columns; c; c = c->next) {
    auto* column = GTK_TREE_VIEW_COLUMN(c->data);
    const char* title = gtk_tree_view_column_get_title(column);
    if (!title || g_object_get_data(G_OBJECT(column), kDone)) continue;
    auto heading = arabic_type_heading(title);
    if (!heading) continue;
    g_object_set_data(G_OBJECT(column), kDone, GINT_TO_POINTER(1));
    gtk_tree_view_column_set_title(column, std::string(*heading).c_str());
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
    for (GList* r = cells; r; r = r->next)
      if (GTK_IS_CELL_RENDERER_TEXT(r->data))
        gtk_tree_view_column_set_cell_data_func(column, GTK_CELL_RENDERER(r->data), name_kind,
                                                nullptr, nullptr);
    g_list_free(cells);
  }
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
