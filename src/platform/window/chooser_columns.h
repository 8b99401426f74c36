// The toolkit's file chooser speaks Arabic where the toolkit's own Arabic
// catalogue stops: its type column (its heading, and the kind of each file
// in it: "Text", "Image" …), the item of its file list's menu that shows
// that column, and the sizes of its size column ("3 bytes", "1.2 MB") have
// no Arabic words there, and would show English in an Arabic chooser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvel::platform {

// The Arabic heading of the type column for the toolkit's HEADING ("Type"),
// and the Arabic name of a kind of file for the toolkit's KIND ("Text");
// nothing for any other text (one the toolkit already gives in Arabic).
std::optional<std::string_view> arabic_type_heading(std::string_view heading);
std::optional<std::string_view> arabic_file_kind(std::string_view kind);
// The Arabic text (its mnemonic marked) of the item ITEM of the menu over the
// chooser's file list, for an item the toolkit gives in English ("Show Type
// Column", as its button reads without the mark); nothing for any other.
std::optional<std::string_view> arabic_chooser_menu_item(std::string_view item);

// A file's size as the toolkit writes it ("3 bytes", "1 byte", "1.2 MB",
// the number and its unit apart by a space or a no-break space) in Arabic
// words, its Western digits kept ("3 بايت", "1.2 ميجابايت"); nothing for
// any other text (one in Arabic already).
std::optional<std::string> arabic_file_size(std::string_view size);

// From now on every file chooser the toolkit shows (the program's own, and
// those the print dialog opens) heads its type column, names the kinds in
// it, writes the sizes of its size column, and offers the type column in
// its file list's menu, in Arabic.
void arabic_chooser_types();

}  // namespace orvel::platform
