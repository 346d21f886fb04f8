import { mount } from "../mount";
import { StoragePage } from "../pages/storage/storage_page";

mount(<StoragePage />);
