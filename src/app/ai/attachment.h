// Drawing attachments: a drawing sheet (a PDF or an image) that the page
// cannot read itself, checked and handed back as a media type and Base64.
// What is inside the file is not looked at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/payload/drawing.h"
#include "core/result.h"

namespace orvel {

// The largest attachment; a file of exactly this size is taken.
inline constexpr std::uint64_t kAttachmentMaxBytes = 83'886'080;

inline constexpr std::string_view kAttachmentTooLarge = "الملف أكبر من 80 ميجا";
inline constexpr std::string_view kAttachmentReadFailed = "تعذّرت قراءة الملف: ";
inline constexpr std::string_view kAttachmentUnsupported =
    "نوع الملف مش مدعوم (PDF أو صورة PNG/JPG)";

// The media type of an extension (any letter case), or "" for one not taken:
// pdf, png, jpg, jpeg, webp.
std::string_view attachment_mime(std::string_view extension);

// The file at PATH as a `DrawingFile`. In this order: the file's attributes
// (the system's text when it is missing), the size limit, the read (regular
// files only, never more than the limit), then the extension.
Result<DrawingFile> read_attachment(const std::string& path);

}  // namespace orvel
