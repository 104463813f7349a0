#pragma once
// Byte streams for the stored and wire formats (serialised values, update
// files, replication packets, report-form streams): a writer and a reader
// interface, each over a growable memory buffer or a C file. Integers are
// written and read little-endian, field by field.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class CTovOutStream {
 public:
  virtual ~CTovOutStream() = default;
  CTovOutStream() = default;
  CTovOutStream(const CTovOutStream&) = delete;
  CTovOutStream& operator=(const CTovOutStream&) = delete;

  // Writes all n bytes, or marks the stream failed; false once it has failed
  // (later writes are dropped).
  bool Write(const void* data, size_t n);
  bool Ok() const { return !failed_; }

  bool WriteUInt8(uint8_t v) { return Write(&v, 1); }
  bool WriteInt16(int16_t v);
  bool WriteInt32(int32_t v);
  bool WriteUInt32(uint32_t v);
  bool WriteInt64(int64_t v);
  bool WriteDouble(double v);

 protected:
  // Writes all n bytes; false on failure.
  virtual bool DoWrite(const void* data, size_t n) = 0;

 private:
  bool failed_ = false;
};

class CTovInStream {
 public:
  virtual ~CTovInStream() = default;
  CTovInStream() = default;
  CTovInStream(const CTovInStream&) = delete;
  CTovInStream& operator=(const CTovInStream&) = delete;

  // Reads up to n bytes and returns how many came; fewer only at the end of
  // the data or on an error, after which the stream stays failed.
  size_t Read(void* data, size_t n);
  // True when exactly n bytes came.
  bool ReadExact(void* data, size_t n) { return Read(data, n) == n; }
  bool Ok() const { return !failed_; }
  // A reader that refuses what it read marks the stream failed, so that no
  // caller reads on from inside the refused data.
  void Fail() { failed_ = true; }

  bool ReadUInt8(uint8_t& v) { return ReadExact(&v, 1); }
  bool ReadInt16(int16_t& v);
  bool ReadInt32(int32_t& v);
  bool ReadUInt32(uint32_t& v);
  bool ReadInt64(int64_t& v);
  bool ReadDouble(double& v);

  // Readers of stored formats go back to the first byte and bound what they
  // read by what is left. Rewind keeps a failed stream failed; it is false
  // when the stream cannot go back. Tell and Length are -1 when unknown.
  virtual bool Rewind() { return false; }
  virtual int64_t Tell() const { return -1; }
  virtual int64_t Length() const { return -1; }
  // Length - Tell, or -1 when either is unknown.
  int64_t BytesLeft() const;

 protected:
  // Reads up to n bytes; returns the count, 0 at the end or on an error.
  virtual size_t DoRead(void* data, size_t n) = 0;

 private:
  bool failed_ = false;
};

// Collects the bytes in memory.
class CTovMemOutStream : public CTovOutStream {
 public:
  const char* Data() const { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }
  std::string& Bytes() { return bytes_; }

 protected:
  bool DoWrite(const void* data, size_t n) override;

 private:
  std::string bytes_;
};

// Reads from a buffer the caller keeps alive.
class CTovMemInStream : public CTovInStream {
 public:
  CTovMemInStream(const void* data, size_t size) : data_(static_cast<const char*>(data)), size_(size) {}
  size_t Position() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }
  bool Rewind() override;
  int64_t Tell() const override { return int64_t(pos_); }
  int64_t Length() const override { return int64_t(size_); }

 protected:
  size_t DoRead(void* data, size_t n) override;

 private:
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Writes to a C file, given open or opened by name ("wb").
class CTovFileOutStream : public CTovOutStream {
 public:
  explicit CTovFileOutStream(FILE* file = nullptr, bool owns = false) : file_(file), owns_(owns) {}
  ~CTovFileOutStream() override { Close(); }
  bool Open(const char* path);
  bool IsOpen() const { return file_ != nullptr; }
  // Flushes and closes an owned file; false when a write or the close failed.
  bool Close();

 protected:
  bool DoWrite(const void* data, size_t n) override;

 private:
  FILE* file_;
  bool owns_;
};

// Reads from a C file, given open or opened by name ("rb").
class CTovFileInStream : public CTovInStream {
 public:
  explicit CTovFileInStream(FILE* file = nullptr, bool owns = false) : file_(file), owns_(owns) {}
  ~CTovFileInStream() override { Close(); }
  bool Open(const char* path);
  bool IsOpen() const { return file_ != nullptr; }
  void Close();
  bool Rewind() override;
  int64_t Tell() const override;
  int64_t Length() const override;

 protected:
  size_t DoRead(void* data, size_t n) override;

 private:
  FILE* file_;
  bool owns_;
};
