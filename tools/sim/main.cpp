#include <cstdio>

int main()
{
    std::puts("vt58-sim: the module simulator is not built yet");
    return 1;
}
