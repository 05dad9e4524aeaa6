// Files as bytes in memory: a fixed table of names and a fixed table of open
// handles, each with its own position.
#include "platform/dos/memory_files.h"

#include <cstring>

namespace {
// Folds ASCII letters only: bytes above 'z', such as accented letters of a code page, must match
// exactly.
char Fold(char c) {
    if (c == '/') return '\\';
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(const PString& a, const PString& b) {
    if (a.length != b.length) return false;
    for (int i = 0; i < a.length; ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}
}  // namespace

int MemoryFileStore::Find(const PString& name) const {
    for (int i = 0; i < kFiles; ++i)
        if (files_[i].used && SameName(files_[i].name, name)) return i;
    return -1;
}

// Keeps the pointer and copies no bytes. A name already present keeps its slot, so handles open on
// it stay at their position and read the new bytes.
void MemoryFileStore::Put(const char* dosName, const void* data, size_t size, bool readOnly) {
    PString name = PStr(dosName);
    int i = Find(name);
    // Runs only when the name is new; setting i ends the search at the first free slot.
    for (int k = 0; i < 0 && k < kFiles; ++k)
        if (!files_[k].used) i = k;
    if (i < 0) return;  // table full: the file stays missing
    File& f = files_[i];
    f.used = true;
    f.readOnly = readOnly;
    f.name = name;
    f.data = static_cast<const Byte*>(data);
    f.size = size;
}

void MemoryFileStore::Remove(const char* dosName) {
    int i = Find(PStr(dosName));
    if (i >= 0) files_[i].used = false;
}

void MemoryFileStore::Clear() {
    for (File& f : files_) f.used = false;
    // Freed with the files, so that no old handle reaches a slot filled later.
    for (Handle& h : handles_) h.file = -1;
}

int MemoryFileStore::OpenCount() const {
    int n = 0;
    for (const Handle& h : handles_) n += h.file >= 0;
    return n;
}

// Takes the lowest free handle and sets error only on failure. A file may be open several times,
// each handle with its own position.
int MemoryFileStore::Open(const PString& dosName, bool write, Word& error) {
    int i = Find(dosName);
    if (i < 0) {
        error = ioerr::FileNotFound;
        return -1;
    }
    if (write && files_[i].readOnly) {
        error = ioerr::AccessDenied;
        return -1;
    }
    for (int h = 0; h < kOpen; ++h)
        if (handles_[h].file < 0) {
            handles_[h].file = i;
            handles_[h].position = 0;
            return h;
        }
    error = ioerr::AccessDenied;  // no handle left
    return -1;
}

long MemoryFileStore::Read(int handle, Byte* buffer, size_t n) {
    if (handle < 0 || handle >= kOpen || handles_[handle].file < 0) return -1;
    Handle& h = handles_[handle];
    const File& f = files_[h.file];
    // Seek may have gone past the end; without this test the unsigned subtraction below would
    // wrap.
    if (h.position >= f.size) return 0;
    // With size 10, position 8 and n 4, count is 2; the next call returns 0.
    size_t count = f.size - h.position < n ? f.size - h.position : n;
    std::memcpy(buffer, f.data + h.position, count);
    h.position += count;
    return static_cast<long>(count);
}

// Accepts positions beyond the end, where Read then returns 0.
bool MemoryFileStore::Seek(int handle, uint32_t position) {
    if (handle < 0 || handle >= kOpen || handles_[handle].file < 0) return false;
    handles_[handle].position = position;
    return true;
}

// A second close of the same handle returns false unless Open has reused it.
bool MemoryFileStore::Close(int handle) {
    if (handle < 0 || handle >= kOpen || handles_[handle].file < 0) return false;
    handles_[handle].file = -1;
    return true;
}
