// orvan-fwimage: placeholder until the image builder lands.
int main() { return 2; }
