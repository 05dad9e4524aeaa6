/* The baseline of exec_bench: the least a program can do to answer a caller,
   one byte written to the line on descriptor 3, in C. */
#include <unistd.h>

int main(void) {
    char b = '\x1b';
    return write(3, &b, 1) == 1 ? 0 : 1;
}
