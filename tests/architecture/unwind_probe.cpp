// A function that throws, and before it an empty piece of another function at the same address,
// as GCC leaves a cold part that lost all its code. The program exits 0 when its exception reaches
// main's handler.
#include <stdexcept>

asm(R"(
  .pushsection .text.unwind_probe,"ax",@progbits
  .type empty_piece, @function
empty_piece:
  .cfi_startproc
  .cfi_endproc
  .size empty_piece, 0
  .popsection
)");

[[gnu::section(".text.unwind_probe"), gnu::noinline]] void throwOn(int value) {
  if (value != 0) throw std::runtime_error("thrown");
}

int main(int argc, char**) {
  try {
    throwOn(argc);
  } catch (const std::runtime_error&) {
    return 0;
  }
  return 1;
}
