/*
 * Replaces the C library's read for the whole test program, so that one chosen file can seem to
 * grow, come in short pieces, be interrupted or fail. A Scope records the file's device and inode
 * with its Plan in shared state; later reads consult that state, and those whose descriptor
 * matches are counted and bent to the plan. Destroying the Scope turns the changes off again.
 */
#include "ReadFaults.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
struct Armed
{
    ReadFaults::Plan plan;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    int reads = 0;
};

Armed armed;
std::atomic<bool> isArmed { false };

// Compares device and inode instead of a name, as read is given nothing but a descriptor.
bool isTheFile (int fd)
{
    struct stat info {};
    return ::fstat (fd, &info) == 0 && info.st_dev == armed.device && info.st_ino == armed.inode;
}

ssize_t systemRead (int fd, void* buffer, size_t count)
{
    // Goes to the kernel directly: calling read here would enter the replacement below again
    // without end.
    return (ssize_t) ::syscall (SYS_read, fd, buffer, count);
}
} // namespace

// Every read of the test program comes here first; only those of the armed file are changed.
extern "C" ssize_t read (int fd, void* buffer, size_t count)
{
    if (! isArmed.load() || ! isTheFile (fd))
        return systemRead (fd, buffer, count);

    auto& plan = armed.plan;
    const int which = armed.reads++;
    if (which == 0 && ! plan.appendBeforeFirstRead.empty())
    {
        const int out = ::open (armed.path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (out >= 0)
        {
            const auto written = ::write (out, plan.appendBeforeFirstRead.data(), plan.appendBeforeFirstRead.size());
            juce::ignoreUnused (written);
            ::close (out);
        }
    }
    if (which == plan.interruptedRead)
    {
        errno = EINTR;
        return -1;
    }
    if (plan.failingRead >= 0 && which >= plan.failingRead)
    {
        errno = EIO;
        return -1;
    }
    return systemRead (fd, buffer, plan.mostPerRead > 0 ? juce::jmin (count, plan.mostPerRead) : count);
}

namespace ReadFaults
{
Scope::Scope (const juce::File& file, Plan plan)
{
    jassert (! isArmed.load());
    struct stat info {};
    armed = {};
    armed.path = file.getFullPathName().toStdString();
    if (::stat (armed.path.c_str(), &info) == 0)
    {
        armed.device = info.st_dev;
        armed.inode = info.st_ino;
    }
    armed.plan = std::move (plan);
    // Set last, so a read that sees the flag finds the file's identity and the plan complete.
    isArmed = true;
}

Scope::~Scope() { isArmed = false; }

int Scope::reads() const { return armed.reads; }
} // namespace ReadFaults
