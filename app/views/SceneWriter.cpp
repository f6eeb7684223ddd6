/*
 * Writes an Inventor scene to a file named after the path with ".tmp." and the pid appended. It
 * then checks the stream, flushes, syncs and closes it, and renames it over the path. Any failure
 * before the rename removes the temporary and leaves the old file as it was. A failed directory
 * sync after the rename is reported but still returns true.
 */
#include "SceneWriter.h"

#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoNode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

bool SceneWriter::write(SoNode *root, const char *path)
{
    // The pid suffix keeps two processes writing one path from sharing a temporary.
    const std::string temporary = std::string(path) + ".tmp." + std::to_string(getpid());
    FILE *file = std::fopen(temporary.c_str(), "w");
    if (!file) {
        std::cerr << "ERROR: (VoxmoldApp::~VoxmoldApp) cannot write " << path << ": "
                  << std::strerror(errno) << std::endl;
        return false;
    }
    {
        SoWriteAction write;
        write.getOutput()->setFilePointer(file);
        write.apply(root);
        write.getOutput()->closeFile();
    }
    bool written = std::ferror(file) == 0;
    written = std::fflush(file) == 0 && written;
    // On the disk before it takes the old file's name: a power cut then
    // leaves the old scene or the new one, never an empty file.
    written = written && ::fsync(fileno(file)) == 0;
    // errno is kept before fclose can overwrite it. When no earlier call set it, fclose's error is
    // used, and EIO stands in when neither is known.
    int error = errno;
    written = std::fclose(file) == 0 && written;
    if (!written) {
        if (error == 0)
            error = errno;
        std::remove(temporary.c_str());
        std::cerr << "ERROR: (VoxmoldApp::~VoxmoldApp) cannot write " << path << ": "
                  << std::strerror(error ? error : EIO) << "; the previous file is kept"
                  << std::endl;
        return false;
    }
    // The temporary sits beside the path, so rename replaces the old file in a single step.
    if (std::rename(temporary.c_str(), path) != 0) {
        error = errno;
        std::remove(temporary.c_str());
        std::cerr << "ERROR: (VoxmoldApp::~VoxmoldApp) cannot write " << path << ": "
                  << std::strerror(error) << std::endl;
        return false;
    }
    // The new name itself lasts once the directory that holds it is synced.
    const int directory = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0 || ::fsync(directory) != 0)
        std::cerr << "ERROR: (VoxmoldApp::~VoxmoldApp) " << path
                  << " written, but its directory could not be synced: " << std::strerror(errno)
                  << std::endl;
    if (directory >= 0)
        ::close(directory);
    return true;
}
