// Texts of the app settings and server information cards: [Chinese, English].
export const SYSTEM_MESSAGES: Record<string, [string | null, string]> = {
  'appSettings.title': ['应用设置', 'App settings'],
  'appSettings.allowUiIdentifierEdits': ['允许智能体为界面元素添加稳定标识', 'Let the agent add stable identifiers to the UI source'],
  'appSettings.allowUiIdentifierEditsHint': ['开启后，探索时智能体可以修改项目源代码中的元素标识。', 'When on, the agent may edit element identifiers in the project source during explorations.'],
  'system.title': ['服务信息', 'Server'],
  'system.version': ['版本', 'Version'],
  'system.platform': ['系统', 'System'],
  'system.dataRoot': ['数据目录', 'Data folder'],
  'system.database': ['数据库', 'Database'],
  'system.chrome': ['浏览器', 'Browser'],
  'system.chromeMissing': ['未找到', 'not found'],
};
