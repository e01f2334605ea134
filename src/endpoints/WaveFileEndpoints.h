// Wave-file endpoints: CWaveFileFeed reads a wave file into a processor and
// CWaveFileSink writes a processor's output to a wave file. The processor
// calls them on its worker thread; the host may read the feed's position and
// size from its own thread (under the feed lock).
#pragma once

#include <cstdint>
#include <vector>

#include "framework/FeedSink.h"
#include "platform/wavefile/WaveFile.h"
#include "storage/Buffer.h"

class CWaveFileFeed : public CFeed {
  DECLARE_DYNCREATE(CWaveFileFeed)

 public:
  CWaveFileFeed();
  // Opens the file for reading or throws CFileException naming the file and
  // the reason.
  explicit CWaveFileFeed(const char* name);
  ~CWaveFileFeed() override;

  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  // The file's format as delivered (16 bits where an 8-bit file is widened).
  int GetFormat(void* pFormat) override;
  // Refills the processor's input (worker thread): the range, loop and tail
  // zeros; reports end of data and progress.
  int InBufferEmpty(void* pEvent) override;
  // Connects with the file's own format (the processor widens 8-bit for its
  // work), then sets the file's 8-bit conversion to what the processor takes.
  int Connect(CSoundProcessor* pProcessor) override;
  std::int64_t GetFeedFilePosition() override;

  // Uses a file opened by the caller (not owned).
  virtual int Open(CWaveFile* pFile);
  // Opens the named file (throws as the constructor).
  virtual int Open(const char* name);
  virtual void Close();
  virtual void Seek(int nFrame);
  // Frames; any thread (feed lock).
  virtual int GetPosition();
  virtual void SetRange(int nStart, int nEnd);
  int GetFileSize();
  // Frames of the file as opened, counted in 64 bits (GetFileSize stops at
  // INT_MAX).
  std::int64_t GetFileSize64();
  // Frames read from the file so far (tail zeros not counted); worker thread,
  // or any thread once the run has finished.
  std::int64_t GetFramesRead() const { return m_nFramesRead; }
  // A read came back short before the end of the data the file had when it
  // was opened: the file was cut by another program, or the disk failed.
  bool InputEndedEarly() const { return m_bEndedEarly; }
  // Silent frames to append after the last frame read; returns the old value.
  int SetTailZeros(int n);
  CWaveFile* GetInFile() { return m_pFile; }

  // Class-wide hook: makes the file object for a name (the feed owns it);
  // null falls back to the feed's own file.
  static CWaveFile* (*c_pCreateInputFile)(const char* name);

  int m_nLoop = 0;         // host-set: play the range over and over
  int m_nRangeStart = -1;  // first frame to read (−1: the start)
  int m_nRangeEnd = -1;    // frame at which reading stops (−1: the end)
  int m_nTailZeros = 0;

 private:
  void OpenNamed(const char* name);

  CWaveFile m_ownFile;
  CWaveFile* m_pFile;
  bool m_bOwnsFile = false;
  std::vector<unsigned char> m_block;
  std::int64_t m_nFramesRead = 0;
  bool m_bEndedEarly = false;
};

class CWaveFileSink : public CSink {
  DECLARE_DYNCREATE(CWaveFileSink)

 public:
  CWaveFileSink();
  // Opens (creates, or writes into an existing file) and, given a header,
  // writes it; throws CFileException naming the file and the reason. The
  // file writes behind (see CWinFile::SetWriteBehind): a disk error stops
  // the sink at the write that meets it, or fails Close.
  CWaveFileSink(const char* name, WAVEHEADERSTRUCT* pHdr);
  ~CWaveFileSink() override;

  void Open(const char* name, WAVEHEADERSTRUCT* pHdr);
  // Completes the file; throws CFileException when it cannot.
  void Close();
  void SetStart(int nFrame);
  int GetFormatType() override { return 1; }
  int GetFormatSize() override { return 18; }
  int GetFormat(void* pFormat) override;
  // Writes what the processor's output buffer holds (worker thread).
  int OutBufferFull(void* pEvent) override;
  int Connect(CSoundProcessor* pProcessor) override;
  // A format other than the file's becomes the file's header.
  int SetFormat(void* pFormat) override;
  virtual int SetWriteToBlock(int on, int from, int to);
  virtual int HasFile();
  CWaveFile& GetFile() { return m_file; }

  int m_nSkip = 0;  // frames of output to drop before writing

 private:
  CWaveFile m_file;
  int m_nStart = -1;
  int m_nWriteToBlock = 0;
  int m_nBlockStart = 0;
  int m_nBlockEnd = -1;
  std::vector<BufferChunkStruct> m_chunks;
  std::vector<std::uint8_t> m_block;  // a frame split by the ring's end
};
