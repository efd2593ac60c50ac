// The master's open of a job's image, by openat2 and by the walk that
// stands in for it on older kernels: only regular files below an image
// directory, reached without a link; never blocking on a FIFO.
#include "ImageAccess.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix::master {
namespace {

TEST(ImageAccess, OpensOnlyRegularFilesBelowTheDirectoryWithoutLinks) {
    test::TempDir images, outside;
    images.write("good.img", "image");
    std::filesystem::create_directories(images / "sub");
    images.write("sub/deep.img", "image");
    outside.write("secret", "secret");
    std::filesystem::create_symlink(outside / "secret", images / "link.img");
    std::filesystem::create_directory_symlink(outside.path(), images / "linkdir");
    std::filesystem::create_symlink("good.img", images / "inner-link.img");
    ASSERT_EQ(::mkfifo((images / "fifo.img").c_str(), 0600), 0);
    const struct {
        std::string relative;
        bool opens;
    } cases[] = {
        {"good.img", true},          {"sub/deep.img", true},    {"link.img", false},
        {"linkdir/secret", false},   {"inner-link.img", false}, {"../secret", false},
        {"sub/../../secret", false}, {"fifo.img", true},        {"missing.img", false},
    };
    const int dir = ::open(images.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        // The walk alone: a FIFO opens without blocking (the caller refuses
        // it as not a regular file).
        const int fd = openBeneathByWalk(dir, c.relative);
        EXPECT_EQ(fd >= 0, c.opens);
        if (fd >= 0)
            ::close(fd);
        // The whole check, as a job's path.
        std::string why;
        const int checked = openImageBeneath(images / c.relative, {images.path()}, &why);
        const bool regular = c.opens && c.relative != "fifo.img";
        EXPECT_EQ(checked >= 0, regular) << why;
        if (checked >= 0)
            ::close(checked);
        else
            EXPECT_NE(why.find((images / c.relative).string()), std::string::npos) << why;
    }
    ::close(dir);
    std::string why;
    EXPECT_LT(openImageBeneath(outside / "secret", {images.path()}, &why), 0);
    EXPECT_NE(why.find("is outside the image directories"), std::string::npos) << why;
    const int other = openImageBeneath(outside / "secret", {images.path(), outside.path()}, &why);
    EXPECT_GE(other, 0) << "a second image directory";
    ::close(other);
}

} // namespace
} // namespace obrix::master
