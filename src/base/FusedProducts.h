#pragma once
// Which exact products the grid's loops take: the processor's fused
// multiply-add where it has one, Dekker's product otherwise (Products in
// ExactPower.h). Both give the same doubles, so the DTM bytes do not depend
// on the choice; only the speed does.
//
// The default build targets the baseline x86-64, which has no fused
// multiply-add, so its code can only take Dekker's product, some 15
// operations for what the instruction does in 2. Most processors since 2013
// have it. So each hot loop (RowSweep's squares, MeasureDistances, the
// weights of the grid's estimate) is written once as a template over
// Products and compiled twice: as it is, for any processor, and inside a
// function marked DTM_FUSED_TARGET, where std::fma is the instruction. The
// caller picks one by LoopProducts(), once per sweep, node list or
// estimate, never per product.
//
// Why a function attribute rather than a second source compiled with -mfma:
// only the bodies of the marked functions are compiled for the processor
// with FMA (and AVX, which it implies). Whatever they call rather than
// inline, the standard library's templates and the inline functions of our
// headers included, stays the one copy the whole program shares, compiled
// for the baseline; and each kind of the loops has a name of its own, the
// template argument. A source compiled with -mfma would hold its own copies
// of those inline functions under the same names, of which the linker keeps
// any one for every caller: a processor without AVX could then meet an
// instruction it cannot run.
//
// -ffp-contract=off holds inside the marked functions as in the rest of the
// engine: the only products fused there are std::fma's own.

namespace dtm {

enum class Products : unsigned char;

// Whether this processor runs the instruction (and the functions marked
// DTM_FUSED_TARGET). Asked of the processor once per process.
bool ProcessorHasFma() noexcept;

// The products the grid's loops take in this process: Fused where the
// processor has the instruction, Split otherwise or while a test forces it.
Products LoopProducts() noexcept;

namespace testing_only {

// While on, LoopProducts() is Split whatever the processor, so that a test
// can run the baseline loops on a processor with FMA and compare the two.
// For tests alone: no command, option or setting of the program reaches it.
void ForceSplitProducts(bool on) noexcept;

}  // namespace testing_only

}  // namespace dtm

#if defined(__FP_FAST_FMA)
// The whole build targets a processor with the instruction: every function
// has it already.
#define DTM_FUSED_TARGET
#elif defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define DTM_FUSED_TARGET [[gnu::target("fma")]]
#else
// No way known here to ask for the instruction in one function: the fused
// loops call the library's fma, and LoopProducts() never picks them.
#define DTM_FUSED_TARGET
#endif

// On a loop template, so that its body is compiled into each caller, the
// DTM_FUSED_TARGET one included: a loop compiled on its own would be a
// baseline function, where std::fma is a library call.
#if defined(__GNUC__)
#define DTM_LOOP_INLINE [[gnu::always_inline]] inline
#else
#define DTM_LOOP_INLINE inline
#endif
