#pragma once

// Marks a field as read-only in the editor's inspector; no effect at run time.
struct ReadOnlyAttribute {};
