// orvan-devsim: placeholder until the simulator lands.
int main() {
  return 2;
}
