// A program that uses nothing of the toolkit: the module is still bound
// before main, since the binding's object file is always linked in.
int main()
{
    return 0;
}
