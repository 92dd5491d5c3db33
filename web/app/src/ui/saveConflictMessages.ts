// The texts of a save refused because the record changed elsewhere.
export const SAVE_CONFLICT_MESSAGES: Record<string, [string, string]> = {
  'saveConflict.body': ['{what}在你打开之后已在别处保存过。你的修改仍在这里，尚未保存。', 'A newer version of {what} was saved elsewhere after you opened it. Your changes are still here and are not saved.'],
  'saveConflict.show': ['查看已保存的版本', 'Show the saved version'],
  'saveConflict.hide': ['隐藏已保存的版本', 'Hide the saved version'],
  'saveConflict.stored': ['已保存的版本', 'The saved version'],
  'saveConflict.keepMine': ['保留我的修改并保存', 'Keep mine and save'],
  'saveConflict.takeStored': ['改用已保存的版本…', 'Take the saved version…'],
  'saveConflict.takeQuestion': ['用已保存的版本替换这里的修改？你的修改将丢失。', 'Replace your changes here with the saved version? Your changes are lost.'],
  'saveConflict.takeConfirm': ['替换', 'Replace'],
  'saveConflict.loading': ['正在读取已保存的版本…', 'Reading the saved version…'],
};
