// Placeholder translation unit for a subsystem whose files are still being written.
