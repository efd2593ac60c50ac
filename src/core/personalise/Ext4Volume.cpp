/*
 * Reads and changes an ext2/3/4 file system that starts at a byte offset in a device or file,
 * through libext2fs. A successful open() sets m_fs, and the reading and changing methods use it
 * without a check, so they must not run before that or after close(). A change looks up the parent
 * directory first, then adds or drops the name and the inode behind it. The helpers hand back an
 * errcode_t, zero for success, which the methods turn into a text in `error`; that pointer must
 * not be null. A change that fails halfway is not undone, so the caller has to give up the volume
 * without close().
 */
#include "personalise/Ext4Volume.h"

#include <ext2fs/ext2fs.h>

#include <cstring>
#include <ctime>

namespace obrix {

namespace {

// Values from 1 to 255 are plain errno numbers, such as the EISDIR that write() sets, and get the
// system's text. The library's own codes lie far above that range and are matched by name.
std::string ext4Message(errcode_t e) {
    if (e > 0 && e < 256)
        return std::strerror(static_cast<int>(e));
    switch (e) {
    case EXT2_ET_FILE_NOT_FOUND:
        return "no such file or directory";
    case EXT2_ET_BAD_MAGIC:
        return "no ext2/3/4 file system";
    // This comes up when a volume is opened for writing; the same file system can still open
    // read-only, so a read-only probe does not show it.
    case EXT2_ET_RO_UNSUPP_FEATURE:
        return "features that may only be read";
    case EXT2_ET_UNSUPP_FEATURE:
        return "unsupported features";
    case EXT2_ET_DIR_NO_SPACE:
    case EXT2_ET_BLOCK_ALLOC_FAIL:
    case EXT2_ET_INODE_ALLOC_FAIL:
        return "file system full";
    default:
        return "libext2fs error " + std::to_string(e);
    }
}

// Splits at the last slash: "etc/ssh/key" gives "etc/ssh" and "key". A name directly in the root,
// such as "vmlinuz", gives an empty directory, which the lookups then resolve to the root they
// start from.
void ext4SplitParent(const std::string& path, std::string& dir, std::string& name) {
    const auto slash = path.rfind('/');
    dir = slash == std::string::npos ? "" : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Callback for ext2fs_dir_iterate2; `priv` is the vector that list() passes. Names in a directory
// entry are not null-terminated, so the length has to come from the entry. Returning 0 lets the
// iteration go on.
int ext4CollectName(ext2_ino_t, int, ext2_dir_entry* entry, int, int, char*, void* priv) {
    auto* names = static_cast<std::vector<std::string>*>(priv);
    const std::string name(entry->name, ext2fs_dirent_name_len(entry));
    if (name != "." && name != "..")
        names->push_back(name);
    return 0;
}

// Drops one link of an inode; the last frees its blocks and the inode.
errcode_t ext4DropLink(ext2_filsys fs, ext2_ino_t ino) {
    ext2_inode inode{};
    if (errcode_t e = ext2fs_read_inode(fs, ino, &inode))
        return e;
    // Another hard link still uses the content, so only the count changes and the blocks stay.
    if (inode.i_links_count > 1) {
        --inode.i_links_count;
        return ext2fs_write_inode(fs, ino, &inode);
    }
    // The last link is gone: a zero count together with a deletion time is how ext marks an inode
    // as deleted.
    inode.i_links_count = 0;
    inode.i_dtime = static_cast<std::uint32_t>(std::time(nullptr));
    // A short symbolic link keeps its target inside the inode where block numbers would be.
    // Punching such an inode would take the text for block numbers, hence the test.
    if (ext2fs_inode_has_valid_blocks2(fs, &inode))
        if (errcode_t e = ext2fs_punch(fs, ino, &inode, nullptr, 0, ~0ULL))
            return e;
    if (errcode_t e = ext2fs_write_inode(fs, ino, &inode))
        return e;
    // Marks the inode free in the bitmap and corrects the group and superblock counts; a directory
    // is also taken off its group's directory count.
    ext2fs_inode_alloc_stats2(fs, ino, -1, LINUX_S_ISDIR(inode.i_mode));
    return 0;
}

// Replaces the whole content of an inode that already exists. Owner and mode are not touched,
// which is what lets write() keep them for a file it rewrites.
errcode_t ext4WriteContent(ext2_filsys fs, ext2_ino_t ino, const std::string& data) {
    ext2_file_t file;
    if (errcode_t e = ext2fs_file_open(fs, ino, EXT2_FILE_WRITE, &file))
        return e;
    // Cutting to zero first releases the old blocks, so a shorter text leaves nothing of the old
    // one behind and the space can be used again.
    errcode_t e = ext2fs_file_set_size2(file, 0);
    std::size_t done = 0;
    while (!e && done < data.size()) {
        unsigned int n = 0;
        e = ext2fs_file_write(file, data.data() + done,
                              static_cast<unsigned int>(data.size() - done), &n);
        // A write that reports success but takes no bytes would keep this loop running for ever,
        // so it is turned into an error.
        if (!e && n == 0)
            e = EXT2_ET_SHORT_WRITE;
        done += n;
    }
    if (!e)
        e = ext2fs_file_set_size2(file, data.size());
    // The handle is closed on failure too, or it would leak. Closing flushes the last buffered
    // block and can fail itself; that error is reported only when no earlier one exists.
    const errcode_t closed = ext2fs_file_close(file);
    return e ? e : closed;
}

// Makes an empty regular file in `dir` and gives its inode number in `out`, which is set only on
// success. The inode starts zeroed, so the file belongs to user and group 0.
errcode_t ext4NewFile(ext2_filsys fs, ext2_ino_t dir, const std::string& name, unsigned mode,
                      ext2_ino_t* out) {
    ext2_ino_t ino;
    // This only finds a free inode number; it stays free in the bitmap until
    // ext2fs_inode_alloc_stats2 below claims it.
    if (errcode_t e = ext2fs_new_inode(fs, dir, LINUX_S_IFREG | mode, nullptr, &ino))
        return e;
    errcode_t e = ext2fs_link(fs, dir, name.c_str(), ino, EXT2_FT_REG_FILE);
    // The library does not grow a full directory by itself. It is expanded by a block and the link
    // tried once more; makeDirectory() and makeLink() do the same.
    if (e == EXT2_ET_DIR_NO_SPACE) {
        if ((e = ext2fs_expand_dir(fs, dir)))
            return e;
        e = ext2fs_link(fs, dir, name.c_str(), ino, EXT2_FT_REG_FILE);
    }
    if (e)
        return e;
    ext2fs_inode_alloc_stats2(fs, ino, +1, 0);
    ext2_inode inode{};
    inode.i_mode = static_cast<std::uint16_t>(LINUX_S_IFREG | mode);
    inode.i_atime = inode.i_ctime = inode.i_mtime = static_cast<std::uint32_t>(std::time(nullptr));
    inode.i_links_count = 1;
    if (ext2fs_has_feature_extents(fs->super)) {
        ext2_extent_handle_t handle;
        // Opening an extent handle on an inode with empty block fields sets up an empty extent
        // root in it and sets the extents flag. The handle itself is not needed, but the inode
        // must be written after this step to keep that root.
        inode.i_flags &= ~EXT4_EXTENTS_FL;
        if ((e = ext2fs_extent_open2(fs, ino, &inode, &handle)))
            return e;
        ext2fs_extent_free(handle);
    }
    if ((e = ext2fs_write_new_inode(fs, ino, &inode)))
        return e;
    *out = ino;
    return 0;
}

} // namespace

Ext4Volume::~Ext4Volume() {
    if (m_fs)
        ext2fs_free(m_fs); // not flushed: an unfinished change never reaches the disk
}

bool Ext4Volume::open(const PartitionLocation& partition, bool writable, std::string* error) {
    // The Unix I/O manager takes the partition's start as an "offset=" option, in bytes, so a
    // partition can be opened inside a whole disk.
    const std::string options = "offset=" + std::to_string(partition.offset);
    const int flags = EXT2_FLAG_64BITS | (writable ? EXT2_FLAG_RW : 0);
    ext2_filsys fs = nullptr;
    if (errcode_t e = ext2fs_open2(partition.path.c_str(), options.c_str(), flags, 0, 0,
                                   unix_io_manager, &fs)) {
        *error = ext4Message(e);
        return false;
    }
    // Compares the size the superblock claims with the partition: 2621440 blocks of 4096 bytes are
    // 10737418240 bytes. Writing to a larger one would run past the partition's end. A partition
    // size of 0 skips the check.
    const std::uint64_t bytes = ext2fs_blocks_count(fs->super) * std::uint64_t(fs->blocksize);
    if (partition.size && bytes > partition.size) {
        ext2fs_free(fs);
        *error = "the file system (" + std::to_string(bytes) + " bytes) is larger than its " +
                 "partition (" + std::to_string(partition.size) + " bytes)";
        return false;
    }
    // Allocating and freeing need the block and inode bitmaps in memory; reading does without
    // them, so a read-only open skips the cost.
    if (writable) {
        if (errcode_t e = ext2fs_read_bitmaps(fs)) {
            ext2fs_free(fs);
            *error = ext4Message(e);
            return false;
        }
    }
    // Set last, so a failed open leaves no half-open handle for the destructor or the other
    // methods.
    m_fs = fs;
    return true;
}

bool Ext4Volume::close(std::string* error) {
    if (!m_fs)
        return true;
    // The library clears m_fs whether or not the close succeeds, so the destructor does not free
    // the handle a second time. Closing a volume that is not open counts as success.
    errcode_t e = ext2fs_close_free(&m_fs);
    if (e) {
        *error = ext4Message(e);
        return false;
    }
    return true;
}

// Looks only at flags in the superblock, so a read-only open is enough to ask. The first problem
// found is the one reported.
std::optional<std::string> Ext4Volume::writeProblem() const {
    if (ext2fs_has_feature_readonly(m_fs->super))
        return "the file system is marked read-only";
    if (ext2fs_has_feature_journal_needs_recovery(m_fs->super))
        return "the file system's journal needs recovery (it was not cleanly unmounted)";
    if (m_fs->super->s_state & EXT2_ERROR_FS)
        return "the file system has errors (run e2fsck)";
    return std::nullopt;
}

std::uint64_t Ext4Volume::freeBlocks() const {
    return ext2fs_free_blocks_count(m_fs->super);
}
std::uint64_t Ext4Volume::freeInodes() const {
    return m_fs->super->s_free_inodes_count;
}
std::uint32_t Ext4Volume::blockSize() const {
    return m_fs->blocksize;
}

// Any failed lookup or inode read counts as Missing, not just an absent name. Links in the middle
// of the path are followed.
Ext4Volume::Kind Ext4Volume::kind(const std::string& path) const {
    ext2_ino_t ino;
    if (ext2fs_namei(m_fs, EXT2_ROOT_INO, EXT2_ROOT_INO, path.c_str(), &ino))
        return Kind::Missing;
    ext2_inode inode{};
    if (ext2fs_read_inode(m_fs, ino, &inode))
        return Kind::Missing;
    if (LINUX_S_ISREG(inode.i_mode))
        return Kind::File;
    if (LINUX_S_ISDIR(inode.i_mode))
        return Kind::Directory;
    if (LINUX_S_ISLNK(inode.i_mode))
        return Kind::Link;
    return Kind::Other;
}

std::optional<std::string> Ext4Volume::read(const std::string& path, std::size_t maxSize) const {
    ext2_ino_t ino;
    // Following matters for files such as etc/os-release, which is often a link; an absolute
    // target starts again from this file system's root, not the running system's.
    if (ext2fs_namei_follow(m_fs, EXT2_ROOT_INO, EXT2_ROOT_INO, path.c_str(), &ino))
        return std::nullopt;
    ext2_file_t file;
    if (ext2fs_file_open(m_fs, ino, 0, &file))
        return std::nullopt;
    // Points into the open file handle, so it must not be used after ext2fs_file_close.
    ext2_inode* inode = ext2fs_file_get_inode(file);
    __u64 size = 0;
    ext2fs_file_get_lsize(file, &size);
    std::optional<std::string> out;
    // A file above `maxSize` gives nothing instead of a cut text, and the limit is checked before
    // the buffer is allocated. An empty file gives an empty string, which differs from nothing.
    if (LINUX_S_ISREG(inode->i_mode) && size <= maxSize) {
        std::string data(size, '\0');
        std::size_t done = 0;
        while (done < size) {
            unsigned int n = 0;
            if (ext2fs_file_read(file, data.data() + done, static_cast<unsigned int>(size - done),
                                 &n) ||
                n == 0)
                break;
            done += n;
        }
        // A read that stopped early leaves `out` empty, so a caller never edits and writes back a
        // partial file.
        if (done == size)
            out = std::move(data);
    }
    ext2fs_file_close(file);
    return out;
}

// Names come in the order of the directory's entries, not sorted. A missing or unreadable
// directory gives an empty list, without an error.
std::vector<std::string> Ext4Volume::list(const std::string& dir) const {
    std::vector<std::string> names;
    ext2_ino_t ino;
    if (ext2fs_namei(m_fs, EXT2_ROOT_INO, EXT2_ROOT_INO, dir.c_str(), &ino) == 0)
        ext2fs_dir_iterate2(m_fs, ino, 0, nullptr, ext4CollectName, &names);
    return names;
}

bool Ext4Volume::write(const std::string& path, const std::string& data, unsigned mode,
                       std::string* error) {
    std::string dirPath, name;
    ext4SplitParent(path, dirPath, name);
    ext2_ino_t dir, ino = 0;
    errcode_t e = ext2fs_namei(m_fs, EXT2_ROOT_INO, EXT2_ROOT_INO, dirPath.c_str(), &dir);
    if (!e) {
        // Each kind takes its own way: a file keeps its inode, a link is removed so that the text
        // does not land in its target, and a directory or device is refused. With `ino` still 0 a
        // new file is made.
        const Kind k = kind(path);
        if (k == Kind::File)
            e = ext2fs_namei(m_fs, EXT2_ROOT_INO, EXT2_ROOT_INO, path.c_str(), &ino);
        else if (k == Kind::Link && !remove(path, error))
            return false;
        else if (k == Kind::Directory || k == Kind::Other)
            e = EISDIR;
        if (!e && !ino)
            e = ext4NewFile(m_fs, dir, name, mode, &ino);
    }
    if (!e)
        e = ext4WriteContent(m_fs, ino, data);
    if (e) {
        *error = "cannot write /" + path + ": " + ext4Message(e);
        return false;
    }
    return true;
}

bool Ext4Volume::remove(const std::string& path, std::string* error) {
    std::string dirPath, name;
    ext4SplitParent(path, dirPath, name);
    ext2_ino_t dir, ino;
    errcode_t e = ext2fs_namei(m_fs, EXT2_ROOT_INO, EXT2_ROOT_INO, dirPath.c_str(), &dir);
    if (!e)
        e = ext2fs_namei(m_fs, EXT2_ROOT_INO, dir, name.c_str(), &ino);
    // The name goes before the inode is released, so no directory entry is left pointing at a
    // freed inode. A path that does not exist is an error here.
    if (!e)
        e = ext2fs_unlink(m_fs, dir, name.c_str(), ino, 0);
    if (!e)
        e = ext4DropLink(m_fs, ino);
    if (e) {
        *error = "cannot remove /" + path + ": " + ext4Message(e);
        return false;
    }
    return true;
}

bool Ext4Volume::makeDirectory(const std::string& path, std::string* error) {
    std::string dirPath, name;
    ext4SplitParent(path, dirPath, name);
    ext2_ino_t dir;
    errcode_t e = ext2fs_namei(m_fs, EXT2_ROOT_INO, EXT2_ROOT_INO, dirPath.c_str(), &dir);
    if (!e) {
        // Inode 0 asks the library to choose a free one. Parents are not made, so a caller works
        // from the top directory down.
        e = ext2fs_mkdir(m_fs, dir, 0, name.c_str());
        if (e == EXT2_ET_DIR_NO_SPACE && !(e = ext2fs_expand_dir(m_fs, dir)))
            e = ext2fs_mkdir(m_fs, dir, 0, name.c_str());
    }
    if (e) {
        *error = "cannot make /" + path + ": " + ext4Message(e);
        return false;
    }
    return true;
}

// `target` is stored as given and not checked, so it may name something that does not exist yet.
bool Ext4Volume::makeLink(const std::string& path, const std::string& target, std::string* error) {
    std::string dirPath, name;
    ext4SplitParent(path, dirPath, name);
    ext2_ino_t dir;
    errcode_t e = ext2fs_namei(m_fs, EXT2_ROOT_INO, EXT2_ROOT_INO, dirPath.c_str(), &dir);
    if (!e) {
        e = ext2fs_symlink(m_fs, dir, 0, name.c_str(), target.c_str());
        if (e == EXT2_ET_DIR_NO_SPACE && !(e = ext2fs_expand_dir(m_fs, dir)))
            e = ext2fs_symlink(m_fs, dir, 0, name.c_str(), target.c_str());
    }
    if (e) {
        *error = "cannot make /" + path + ": " + ext4Message(e);
        return false;
    }
    return true;
}

} // namespace obrix
