// The floor of a Windows program's run under Wine: a 32-bit console program
// that starts and exits at once.
int main() {
  return 0;
}
