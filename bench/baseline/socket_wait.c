/* The baseline of pss_bench: the least a door can be while it waits for a
   caller's answer, in C. It writes the question on the line on descriptor
   3, then blocks reading there until the caller goes. */
#include <unistd.h>

int main(void) {
    static const char question[] = "Download the demo (Y/n): ";
    if (write(3, question, sizeof question - 1) < 0) return 1;
    char b;
    while (read(3, &b, 1) > 0) {
    }
    return 0;
}
