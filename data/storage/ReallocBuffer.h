#pragma once

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// A growing array of plain values kept with malloc and realloc. For large arrays the C library
// grows the mapping in place instead of copying, which std::vector cannot do: a search result
// of a hundred megabytes is then filled without being copied over and over as it grows.
template <typename T> class ReallocBuffer final
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ReallocBuffer() = default;
    ~ReallocBuffer() { std::free(m_data); }
    ReallocBuffer(ReallocBuffer &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0))
    {}
    ReallocBuffer &operator=(ReallocBuffer &&other) noexcept
    {
        if (this != &other) {
            std::free(m_data);
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }
    ReallocBuffer(const ReallocBuffer &) = delete;
    ReallocBuffer &operator=(const ReallocBuffer &) = delete;

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    const T *data() const { return m_data; }
    const T &operator[](std::size_t i) const { return m_data[i]; }

    void push_back(T value)
    {
        if (m_size == m_capacity)
            reserve(m_size + 1);
        m_data[m_size++] = value;
    }
    void append(const T *values, std::size_t count)
    {
        if (m_size + count > m_capacity)
            reserve(m_size + count);
        if (count)
            std::memcpy(m_data + m_size, values, count * sizeof(T));
        m_size += count;
    }
    void clear()
    {
        std::free(m_data);
        m_data = nullptr;
        m_size = m_capacity = 0;
    }

private:
    void reserve(std::size_t needed)
    {
        std::size_t capacity = m_capacity ? m_capacity : 64;
        while (capacity < needed)
            capacity *= 2;
        void *grown = std::realloc(m_data, capacity * sizeof(T));
        if (!grown)
            throw std::bad_alloc();
        m_data = static_cast<T *>(grown);
        m_capacity = capacity;
    }

    T *m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};
