#include "quvane/kadrel_backend/asm_list.hpp"

namespace quvane::kadrel {

namespace {
// Per thread so that compilations on different threads number their entries without a lock.
thread_local int32_t nextAsmId = 0;
}  // namespace

int32_t AsmListEntry::takeId() { return nextAsmId++; }

void AsmListEntry::resetIdCounter() { nextAsmId = 0; }

AsmListEntry::AsmListEntry() : id(takeId()) {}

AsmListEntry::AsmListEntry(Assembler record, int32_t sourceLine, bool isFixed)
    : id(takeId()), line(sourceLine), fixed(isFixed), assembler(std::move(record)) {}

}  // namespace quvane::kadrel
