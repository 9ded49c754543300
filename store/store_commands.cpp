int RunStoreCommand(int, char **)
{
    return 2;
}
