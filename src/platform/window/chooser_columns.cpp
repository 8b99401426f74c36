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

constexpr const char* kDone = "orvel-arabic-types";

// Runs after the column's own attributes have set the cell's text.
void name_kind(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel*, GtkTreeIter*, gpointer) {
  gchar* text = nullptr;
  g_object_get(cell, "text", &text, nullptr);
  if (text)
    if (auto arabic = arabic_file_kind(text))
      g_object_set(cell, "text", std::string(*arabic).c_str(), nullptr);
  g_free(text);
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

// A chooser's lists exist once it is shown.
gboolean on_map(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  GObject* target = n > 0 ? static_cast<GObject*>(g_value_get_object(&params[0])) : nullptr;
  if (target && GTK_IS_FILE_CHOOSER_WIDGET(target)) find_lists(GTK_WIDGET(target));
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

void arabic_chooser_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, nullptr,
                               nullptr);
  });
}

}  // namespace orvel::platform
