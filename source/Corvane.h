// Corvane: the one header a client of the registry library includes.
//
// It brings in the whole public interface: the library object ICorvane and
// GetInterface, the bucket manager IBucketManager, buckets (IBucket with its
// put modes), values (IBucketValue, BucketValueType), bucket collections
// (IBucketCase), name digests (Digest, DigestString), the owner token Guid,
// StatusChain with the registry's status codes, SmartPtr, Vector and the
// strings StringBase with the WStr and AStr shorthands, and the accessor of
// the library's version strings. Ownership and thread-safety rules are those
// of each interface.
//
// Typical use:
//   zemlo::dovel::StatusChain status;
//   zemlo::dovel::SmartPtr<zemlo::corvane::ICorvane> library(
//       zemlo::corvane::publicInterface::GetInterface(1, status));
//   auto manager = library->initialize(zemlo::dovel::WStr(), status);
#pragma once

// The implementation classes, for code that builds values, buckets and
// collections without a manager (the tests and the tool, which link the
// internal library). The shared library does not export them and the
// installed headers leave them out.
#ifdef CORVANE_INTERNAL_API
#include "Bucket.h"
#include "BucketCase.h"
#include "BucketValue.h"
#endif

#include "BucketValueType.h"
#include "CorvaneVersion.h"
#include "Digest.h"
#include "DigestString.h"
#include "IBucket.h"
#include "IBucketCase.h"
#include "IBucketManager.h"
#include "IBucketValue.h"
#include "ICorvane.h"
#include "StatusCodes.h"
#include "zemlo/dovel/Guid.h"
#include "zemlo/dovel/SmartPtr.h"
#include "zemlo/dovel/StatusChain.h"
#include "zemlo/dovel/StringBase.h"
#include "zemlo/dovel/StringFwd.h"
#include "zemlo/dovel/Vector.h"
