// CBlockProcessor: a processor of the library run synchronously in the
// caller's thread on blocks of any size — the form a plugin host or a
// real-time callback needs. The processor object is the one the worker-thread
// hosts run (made without its thread), with its own loop running on a fiber
// that gives control back whenever it waits for input; its output reaches
// the caller after a fixed latency, measured when the processor is
// activated, so output frame t is the processor's output for input frame
// t − GetLatency() (silence before that).
//
// Samples: 16-bit working samples inside. Float blocks are planar, −1 … 1
// (×32768, rounded and clamped); int16 blocks are interleaved.
//
// Threads: one thread at a time calls an object (any thread, possibly a
// different one for each call). Activate, Deactivate and the destructor are
// not real-time: they allocate, plan transforms and measure the latency.
// Process, SetParameters and SetBypass are real-time: no allocation, no
// lock, no system call (on x86-64), provided the processor's own per-block
// code has none and its ParametersChanged takes the record without
// allocating (the equalizer, dehum, reverb, devocal, declick, dehiss, mix
// processors do; see docs/ARCHITECTURE.md for the exceptions).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct CRuntimeClass;
class CSoundProcessor;
class CSoundProcessorParams;

class CBlockProcessor {
 public:
  // Called once the record and the format are set, before the run starts
  // (host options that are not in the record).
  using Configure = std::function<void(CSoundProcessor&)>;

  // A processor of pClass (a CSoundProcessor class with dynamic creation).
  explicit CBlockProcessor(CRuntimeClass* pClass);
  ~CBlockProcessor();
  CBlockProcessor(const CBlockProcessor&) = delete;
  CBlockProcessor& operator=(const CBlockProcessor&) = delete;

  // Not real-time. Starts a run for a stream of `rate` Hz and `channels`
  // (1 or 2) with the record (of the processor's record class), sized for
  // blocks of up to maxBlock frames (longer blocks are cut). False with the
  // reason when the processor refuses the format or cannot start.
  bool Activate(unsigned rate, int channels, int maxBlock, const CSoundProcessorParams& record,
                std::string& error, const Configure& configure = {});
  // Not real-time. Ends the run; Activate may follow.
  void Deactivate();
  bool IsActive() const;

  // Frames between an input frame and its output (while active).
  int GetLatency() const;
  int GetChannels() const;
  // Whether the processor takes a second input (the mixers): Process's side.
  bool HasSideInput() const;

  // Real-time. frames of input in, the same number out; side is the second
  // input of a two-input processor (silence when null). in and out may be
  // the same buffers.
  void Process(const float* const* in, float* const* out, int frames, const float* const* side = nullptr);
  void Process(const std::int16_t* in, std::int16_t* out, int frames, const std::int16_t* side = nullptr);

  // Real-time. The record (of the processor's class) becomes current at the
  // start of the next Process. False, and nothing changes, when the
  // processor cannot take it during a run (CanChangeParameters: the dehiss
  // frame size, the declick band split): Activate again with it.
  bool SetParameters(const CSoundProcessorParams& record);
  // Real-time. Crossfades to the input delayed by the latency (on) or back
  // to the processor's output, over 10 ms; the processor keeps running.
  void SetBypass(bool on);

  // The run ended by an error of the processor (its output is silence).
  bool Failed() const;
  // Frames of output that were not ready in time (silence went out in their
  // place); 0 unless the latency was measured too short.
  std::int64_t GetUnderruns() const;
  // The processor of the current run (null when not active), for
  // configuration between blocks on the calling thread.
  CSoundProcessor* Processor();

  // Not real-time. The latency a processor of pClass would have with these
  // settings, without keeping a run; -1 (with the reason) when it cannot run.
  static int MeasureLatency(CRuntimeClass* pClass, unsigned rate, int channels,
                            const CSoundProcessorParams& record, std::string& error,
                            const Configure& configure = {});

  class Run;  // one run: processor, endpoints, fiber and rings (BlockProcessor.cpp)

 private:
  void ProcessChunk(const std::int16_t* in, const std::int16_t* side, std::int16_t* out, int frames);

  CRuntimeClass* m_pClass;
  std::unique_ptr<Run> m_pRun;
};
