// Compiles with one warning that every compiler gives under -Wall: an unused variable.
int main() {
    int unused = 0;
    return 0;
}
