// What the program's file dialogs show and give back, whichever dialogs
// answer: the type list's patterns, the proposed name, Arabic titles with
// their left-to-right runs kept whole, and a saved name's extension.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"

namespace orvel::platform {

// The file patterns of a filter: "pdf;*.png" -> {"*.pdf", "*.png"}.
std::vector<std::string> filter_patterns(const FileFilter& filter);

// The initial name as the dialog gets it: each of \ / : * ? " < > | becomes a
// space, and at most 4000 UTF-16 units are kept (a character is never split).
std::string clean_initial_name(std::string_view name);

// TEXT as a dialog shows it: when it holds Arabic, every left-to-right run
// in it (a word with a Latin letter, or digits with a sign or separator: a
// pattern, a path, a code, a date) goes between FIRST STRONG ISOLATE and POP
// DIRECTIONAL ISOLATE, so that the Arabic sentence cannot reorder it:
// "مشروع أورفل (*.cvproj)" keeps "*.cvproj" whole. Quotes, brackets and
// sentence marks at a word's edges stay with the sentence; Latin words with
// only blanks between them are one run. A text without Arabic is unchanged.
std::string isolate_ltr_runs(std::string_view text);

// A saved name without an extension gets the filter's first one ("name" ->
// "name.ohx"), as a typed name does in the native save dialog.
std::string with_default_extension(const FileFilter& filter, std::string path);

}  // namespace orvel::platform
