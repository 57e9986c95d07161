/*
 * Runs the application, or hands the command line to DemoArguments when VELMORA_WITH_IO is defined
 * and arguments are given.
 */
#include "app/Velmora.h"

#ifdef VELMORA_WITH_IO
#include "app/DemoArguments.h"
#endif

int main(int argc, char** argv)
{
#ifdef VELMORA_WITH_IO
    if (argc > 1) return DemoArguments::Run(argc, argv);
#else
    (void)argc;
    (void)argv;
#endif
    CVelmora velmora;
    return velmora.Execute();
}
