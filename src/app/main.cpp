#include "app/tavok.h"

int main(int argc, char **argv)
{
    return TavokMain(argc, argv);
}
