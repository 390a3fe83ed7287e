#include "console/loop.h"

int main()
{
    return run_console();
}
