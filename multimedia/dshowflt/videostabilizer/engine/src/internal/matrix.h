// A packed two-dimensional image: m_nRows rows of m_nCols elements.
#pragma once

#include "engineallocation.h"

#include <memory>

template <typename T>
class Matrix {
public:
    // Allocates width * height elements, zero-filled so that no read ever
    // sees indeterminate values. IsAllocated() is false if memory ran out.
    Matrix(int width, int height)
        : m_pData(vstab::NewArray<T>(static_cast<size_t>(width) * static_cast<size_t>(height), true)),
          m_nCols(width),
          m_nRows(height) {}
    virtual ~Matrix() = default;

    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    bool IsAllocated() const { return m_pData != nullptr; }
    T* Data() { return m_pData.get(); }
    const T* Data() const { return m_pData.get(); }

    std::unique_ptr<T[]> m_pData;
    int m_nCols;
    int m_nRows;
};
