// Texts of the install packages card: [Chinese, English].
export const PACKAGE_MESSAGES: Record<string, [string | null, string]> = {
  'packages.title': ['安装包', 'Install packages'],
  'packages.webOnly': ['Web 产品没有安装包。', 'Web products have no install packages.'],
  'packages.upload': ['上传安装包', 'Upload a package'],
  'packages.uploadHint': ['支持 {ext}，最大 2 GiB', 'Accepted: {ext}, at most 2 GiB'],
  'packages.uploading': ['上传中', 'Uploading'],
  'packages.uploaded': ['已上传 {name}', '{name} uploaded'],
  'packages.empty': ['还没有安装包', 'No packages yet'],
  'packages.file': ['文件', 'File'],
  'packages.appId': ['应用标识', 'App id'],
  'packages.size': ['大小', 'Size'],
  'packages.created': ['上传时间', 'Uploaded'],
  'packages.selected': ['当前使用', 'in use'],
  'packages.select': ['使用此包', 'Use this one'],
  'packages.deleteTitle': ['删除安装包', 'Delete package'],
  'packages.deleteBody': ['确定从列表中删除 {name}？', 'Remove {name} from the list?'],
};
