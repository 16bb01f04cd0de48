// The floor of the benchmark: a program that only returns. Built and linked as the programs are,
// it measures what starting a process costs here, apart from any work.
int main() {
    return 0;
}
