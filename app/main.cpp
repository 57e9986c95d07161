#include "app/Velmora.h"

int main()
{
    CVelmora velmora;
    return velmora.Execute();
}
