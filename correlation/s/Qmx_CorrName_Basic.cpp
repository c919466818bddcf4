/*
 * Defines the destructor and the constructor, which stores a repository id, reference count, index
 * and holder count.
 */
#include "Qmx_CorrName_Basic.h"

Qmx_CorrName_Basic::~Qmx_CorrName_Basic() = default;

Qmx_CorrName_Basic::Qmx_CorrName_Basic(unsigned int repositoryId, unsigned int refCount,
                                       unsigned int index, unsigned int holderCount)
    : m_refCount(refCount),
      m_index(index),
      m_holderCount(holderCount),
      m_repositoryId(repositoryId) {}
