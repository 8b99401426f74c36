// What the page's prints go through: the toolkit's print dialog proposes
// the user's Documents folder (else the home folder) for a file, not the
// folder the program happened to be started in; and a print made to a file
// carries the office's time of printing, and says where it went.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>

namespace orvel::platform {

// The folder «اطبع إلى ملف» proposes: Documents when it is a folder, else
// the home folder.
std::filesystem::path print_folder();

// Every print VIEW's page asks for (window.print()) proposes print_folder()
// for a file, unless the print already names a folder. A print made to a
// PDF file gets its dates set to the time it ended (pdf_dates.h); PRINTED
// then hears the file's path, as the user may read it.
void propose_print_folder(WebKitWebView* view,
                          std::function<void(const std::string& path)> printed);

}  // namespace orvel::platform
