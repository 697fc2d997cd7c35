#include "platform/DiskTypes.h"

#include <gtest/gtest.h>

TEST(DiskTypesTest, ExtensionsMapToTheSixTypes)
{
    struct Case {
        const char* path;
        long long size;
        const char* type;
    } cases[] = {
        {"a/b.dsk", 143360, kDiskTypeSectorImage},
        {"b.DO", 143360, kDiskTypeSectorImage},
        {"b.po", 143360, kDiskTypeSectorImage},
        {"b.po", 819200, kDiskTypeHardDisk1},
        {"b.po.gz", 900000, kDiskTypeSectorImage},
        {"b.nib", 232960, kDiskTypeNibbleImage},
        {"b.dsk.gz", 1000, kDiskTypeSectorImage},
        {"b.nib.GZ", 1000, kDiskTypeNibbleImage},
        {"b.qnt", 10, kDiskTypeHalfTrackImage},
        {"b.woz", 10, kDiskTypeWozImage},
        {"b.hdv", 10, kDiskTypeHardDisk1},
        {"b.2mg", 10, kDiskTypeHardDisk2},
        {"b.2IMG", 10, kDiskTypeHardDisk2},
        {"b.txt", 10, ""},
        {"b.gz", 10, ""},
        {"dir.dsk/b", 10, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskTypes::TypeForPath(c.path, c.size), c.type) << c.path << " " << c.size;
}
