/*
 * Routes the TM calls to the installed adapter, which is never null: a nullptr install falls back
 * to nullAdapter.
 */
#include "bus/Tmex.h"

namespace kelvix {
namespace {
NullAdapter nullAdapter;
Adapter* installed = &nullAdapter;
}  // namespace

void InstallAdapter(Adapter* adapter) { installed = adapter ? adapter : &nullAdapter; }
Adapter& CurrentAdapter() { return *installed; }

}  // namespace kelvix
