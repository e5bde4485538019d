// Module sources are added per class.
