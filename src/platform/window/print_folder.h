// Where the toolkit's print dialog proposes to print to a file: the user's
// Documents folder (else the home folder), not the folder the program
// happened to be started in.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace orvel::platform {

// The folder «اطبع إلى ملف» proposes: Documents when it is a folder, else
// the home folder.
std::filesystem::path print_folder();

// Every print VIEW's page asks for (window.print()) proposes print_folder()
// for a file, unless the print already names a folder.
void propose_print_folder(WebKitWebView* view);

}  // namespace orvel::platform
