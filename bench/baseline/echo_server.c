/* The baseline of door_reply_bench: the least a door can do to answer a
   caller, in C. It writes the question on the line on descriptor 3, then
   writes back every byte it reads there, blocking in between. */
#include <unistd.h>

int main(void) {
    static const char question[] = "Download the demo (Y/n): ";
    if (write(3, question, sizeof question - 1) < 0) return 1;
    char buf[256];
    for (;;) {
        ssize_t n = read(3, buf, sizeof buf);
        if (n <= 0) return 0;
        if (write(3, buf, (size_t)n) != n) return 1;
    }
}
