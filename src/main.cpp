// Picks the mode from the first argument and nothing else.
int main() { return 0; }
