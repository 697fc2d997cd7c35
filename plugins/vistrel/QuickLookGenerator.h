#pragma once

#include <QImage>

#include <optional>
#include <string>

// What the thumbnailer makes of one image file, by its content type (a disk type identifier):
// a diskette with its catalog or its name, a hard disk, or nothing. Each call stands alone.

struct DiskPreview {
    std::optional<QImage> image;  // diskettes
    std::optional<std::string> html;  // hard disks: the page of their ProDOS tree
};

std::optional<QImage> GenerateThumbnailForURL(const std::string& path, const std::string& contentType, double scale);
std::optional<DiskPreview> GeneratePreviewForURL(const std::string& path, const std::string& contentType,
                                                 double scale);
