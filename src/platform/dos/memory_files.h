// Files held as bytes in memory behind the DOS file layer, for tests and fuzz
// targets: opening and reading cost no system call. Names are DOS names,
// matched whole without regard to case, with "\" and "/" alike. The bytes
// stay the caller's and must outlive every read of them.
#pragma once
#include "platform/dos/dos.h"

class MemoryFileStore final : public DosFileStore {
public:
    static constexpr int kFiles = 16, kOpen = 8;

    // Adds name or replaces its bytes. A read-only file refuses write access
    // (error 5), as one with the DOS read-only attribute does.
    void Put(const char* dosName, const void* data, size_t size, bool readOnly = false);
    void Remove(const char* dosName);
    void Clear();
    // Files still open: a reader that forgets a close shows here.
    int OpenCount() const;

    int Open(const PString& dosName, bool write, Word& error) override;
    long Read(int handle, Byte* buffer, size_t n) override;
    bool Seek(int handle, uint32_t position) override;
    bool Close(int handle) override;

private:
    struct File {
        bool used = false;
        bool readOnly = false;
        PString name;
        const Byte* data = nullptr;
        size_t size = 0;
    };
    struct Handle {
        int file = -1;  // -1: free
        size_t position = 0;
    };
    int Find(const PString& name) const;

    File files_[kFiles];
    Handle handles_[kOpen];
};
