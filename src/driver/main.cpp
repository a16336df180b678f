// Entry point of the quorvane command-line tool.
int main() { return 0; }
